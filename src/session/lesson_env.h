#pragma once
// What a lesson uses of the rest of the program (`LessonEnv`) and the waits of its start, stop and
// launch recovery (`LessonTimings`). Built by the application's set-up; tests build their own.
#include <chrono>
#include <functional>
#include <memory>

#include "audio/capture_engine.h"
#include "core/settings_store.h"
#include "outbox/uploads.h"
#include "platform/audio_host.h"
#include "platform/face_detector.h"
#include "platform/jpeg_encoder.h"
#include "platform/probes.h"
#include "platform/screen_source.h"
#include "runtime/runtime.h"
#include "session/lesson.h"
#include "session/loop_clock.h"
#include "seams/event_sink.h"

namespace kavro::session {

// The waits of a lesson's start, stop and launch recovery. Tests shorten them.
struct LessonTimings {
  // A start refused with "lesson_already_active" waits this long for running finalisers.
  std::chrono::milliseconds already_active_wait{20000};
  std::chrono::milliseconds start_request_timeout{4000};
  // The finaliser's delivery of the lesson's queued items, and the pause after a round that
  // delivered nothing.
  std::chrono::milliseconds final_delivery{90000};
  std::chrono::milliseconds final_delivery_pause{1500};
  std::chrono::milliseconds screenshot_join{15000};
  // The launch recovery begins this long after set-up.
  std::chrono::milliseconds recovery_delay{800};
  // A lesson whose recorded audio reaches this length is kept (its held chunks are released).
  std::chrono::milliseconds hold_release{kHoldReleaseMs};
};

// The platform services of the screenshots; shared with nothing else while the lesson runs.
struct ScreenServices {
  std::shared_ptr<platform::ScreenSource> screen;
  std::shared_ptr<platform::FaceDetector> faces;
  std::shared_ptr<platform::JpegEncoder> jpeg;
};

// What a lesson uses of the program. Every pointer outlives every lesson task (the program's own
// services live for the whole process).
struct LessonEnv {
  Runtime* runtime = nullptr;
  seams::EventSink* events = nullptr;
  std::shared_ptr<core::ConfigStore> settings;
  std::shared_ptr<platform::AudioHost> audio_host;
  std::shared_ptr<platform::PlatformProbes> probes;
  // Builds the screenshot services of a lesson (it loads the face model from disk): called by a
  // lesson start only, never by a stop. Empty, or empty members: no screenshots are taken (the
  // loop reports the capture error).
  std::function<ScreenServices()> screen;
  audio::CaptureTimeouts capture_timeouts;
  outbox::DeliveryTools tools;  // empty: the real back-off
  LoopClock clock;              // empty: the real clock
  LessonTimings timings;
};

}  // namespace kavro::session
