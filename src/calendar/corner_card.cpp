#include "calendar/corner_card.h"

#include "calendar/ledger_view.h"

namespace kavro::calendar {

void push_corner_view(CalendarHub& hub, const CalendarEnv& env, UnixSeconds now) {
  LedgerView view;
  {
    auto ledger = hub.ledger.lock();
    view = ledger_view(*ledger, now);
  }
  if (env.show_corner_view) env.show_corner_view(ledger_view_json(view));
}

}  // namespace kavro::calendar
