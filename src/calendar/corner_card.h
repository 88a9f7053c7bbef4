#pragma once
// The corner card's content: the view of the ledger at a given time, handed to the corner window,
// which sends it to the page when its text changed and shows or hides the window to match (see
// core/corner_window.h). Runs every second from the tick and after every local calendar change.
#include "calendar/calendar_hub.h"

namespace kavro::calendar {

// Computes the view under the ledger lock, releases it, then hands the view on. Any thread.
void push_corner_view(CalendarHub& hub, const CalendarEnv& env, UnixSeconds now);

}  // namespace kavro::calendar
