#pragma once
// The recording session area: a tutor's lesson from its start to its seal on the server. A lesson
// records both audio channels in ten-second chunks and the screen when it changes, with faces
// masked; it holds its first five minutes back (a shorter recording is no lesson and is deleted),
// then delivers every item at once, leaving what the server did not take to the outbox.
//
//   lesson.h             the lesson: one object its tasks share (id, start, stop and quit, hold,
//                        counters, audio, task handles); the registry a quit reaches every lesson
//                        through
//   lesson_env.h         what a lesson uses of the program, and its waits
//   lesson_services.h    the program's services a lesson's tasks share, in one value
//   session_controller.h the area's share of the application state and its small page commands
//   session_status.h     the live status the pages read, the feed and the session events
//   start_request.h      asking the server to open a lesson
//   lesson_start.h       starting a lesson and spawning its tasks
//   loop_clock.h         the lesson's clock and elapsed time, the stop-aware wait and the hand-back
//                        at quit
//   recording_loop.h     cutting, encoding and routing the audio chunks; acting on the student
//                        watch (audio/student_watch.h)
//   screenshot_loop.h    capturing, comparing and routing the screenshots
//   screen_capture.h     one screenshot and its change detection
//   face_mask.h          painting over faces in a frame
//   item_routing.h       where an item goes: held folder, server, outbox, or nowhere; a chunk's
//                        settle by its outcome
//   drain_task.h         the running lesson's outbox drain and the status fold of a drain pass
//   level_meter.h        the capture panel's level meters
//   lesson_stop.h        the quick stop and the finaliser that delivers and seals
//   lesson_extension.h   "session_extend": more time from the server
//   recovery.h           settling lessons a crash or quit cut off, once per launch
//   session_toggle.h     "session_toggle": start or stop
//
// Callers: the command dispatcher (src/app/commands.cpp) runs the page commands; the application's
// set-up (src/app/lifecycle.cpp) builds the controller, spawns the launch recovery and stops the
// lesson at quit. The lesson tasks use the outbox area (src/outbox/outbox.h) for every item they
// cannot deliver at once; an audio chunk is handed to the outbox's OutgoingChunk when it is cut and
// settled there by its route's outcome.
#include "session/drain_task.h"
#include "session/face_mask.h"
#include "session/item_routing.h"
#include "session/lesson.h"
#include "session/lesson_env.h"
#include "session/lesson_extension.h"
#include "session/lesson_services.h"
#include "session/lesson_start.h"
#include "session/lesson_stop.h"
#include "session/level_meter.h"
#include "session/loop_clock.h"
#include "session/recording_loop.h"
#include "session/recovery.h"
#include "session/screen_capture.h"
#include "session/screenshot_loop.h"
#include "session/session_controller.h"
#include "session/session_status.h"
#include "session/session_toggle.h"
#include "session/start_request.h"
