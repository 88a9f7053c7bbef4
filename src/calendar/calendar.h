#pragma once
// The calendar area: the tutor's appointments kept in step with the server and with the live
// lesson, and the corner card's content.
//
//   timestamps.h     the server's time texts <-> Unix seconds (checked arithmetic)
//   ledger.h         slots, queued status changes, the current recording, and every ledger step
//   appointments.h   the strict reader of the server's appointment records
//   ledger_view.h    what the corner card shows, and its JSON form
//   calendar_hub.h   the shared hub, its one-second tick, the sync with the server, its requests
//   corner_card.h    the view handed to the corner window every second and after local changes
//   calendar_commands.h  lesson start, finish, hand-over and skip from appointments
//   calendar_relay.h     "calendar_api": the pages' own requests for the tutor's data, on a fixed list
//   generation_staging.h attachments staged in memory for generation requests
//   generation_requests.h "generation_submit" and the "generations_api" relay
//   pdf_downloads.h      generation files and lesson notes saved as PDFs and opened
//   download_file.h      one downloaded document streamed to disk, named without replacing others
//
// Callers: the application's set-up creates the hub and spawns its tick; the dispatcher's
// "calendar_refresh" asks for a sync; the calendar's lesson commands (start, finish, hand-over,
// skip) take single ledger steps and announce them with emit_calendar_changed; the page commands
// of the relays, the generations and the PDF downloads call their modules' bodies.
#include "calendar/appointments.h"
#include "calendar/calendar_commands.h"
#include "calendar/calendar_hub.h"
#include "calendar/calendar_relay.h"
#include "calendar/corner_card.h"
#include "calendar/download_file.h"
#include "calendar/generation_requests.h"
#include "calendar/generation_staging.h"
#include "calendar/pdf_downloads.h"
#include "calendar/ledger.h"
#include "calendar/ledger_view.h"
#include "calendar/timestamps.h"
