#pragma once
// The program's services every task of a lesson works with, in one value: built once per lesson
// start (and once per stop, for the finaliser) from the session controller and the lesson's
// environment, and handed whole to the recording loop, the screenshot loop, the outbox drain and
// the finaliser. A task's inputs are these services, its Lesson and the fields of its own.
//
// Copying is cheap: every member is a pointer, a shared handle or a small function.
#include <memory>

#include "core/settings_store.h"
#include "net/http_client.h"
#include "outbox/drain.h"
#include "outbox/uploads.h"
#include "session/loop_clock.h"
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

struct SessionController;
struct LessonEnv;

struct LessonServices {
  seams::EventSink* events = nullptr;  // outlives every lesson task
  std::shared_ptr<core::ConfigStore> settings = nullptr;
  std::shared_ptr<StatusCell> status = nullptr;  // the live status
  net::HttpClient http;                          // the shared client
  outbox::UploadGate gate = {};
  UnauthorizedMessage unauthorized_message = {};  // empty: the account area's wording
  outbox::DeliveryTools tools = {};               // empty: the real back-off
  LoopClock clock = {};                           // empty: the real clock
};

// The services of a lesson of `controller` in `env`.
LessonServices lesson_services(const SessionController& controller, const LessonEnv& env);

}  // namespace kavro::session
