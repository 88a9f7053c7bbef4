#pragma once
// The recording loop of a lesson: cuts both capture channels into ten-second chunks, encodes each
// channel as a WAV file and routes the pair: into the held folder during the lesson's first 305 s,
// afterwards uploaded at once and queued in the outbox when the upload fails (unless the server
// refused the chunk for good). Each chunk is an outbox::OutgoingChunk from its cut: past the hold
// it is written into the outbox at once (claimed, so the drain leaves it to the loop), its route
// settles it (removed on delivery, left to the drain when queued), and a crash loses at most the
// audio not yet cut. It keeps the live status and the capture panel's feed up to date and acts on
// the student watch (audio/student_watch.h): one engine re-attach, then the silent-student report.
//
// How a lesson runs it:
//   start  the lesson start hands the loop its Lesson in a RecordingLoopInputs and spawns
//            lesson->recording_task = runtime.spawn("recording-loop", recording_loop(std::move(in)));
//   stop   the lesson stop stops the Lesson. The loop cuts what is still buffered (back to back,
//          down to the last 0.2 s), waits until every chunk has been routed, and ends with its
//          RecordingResult; the finaliser joins the task for it. A stop at quit (or a quit reaching
//          a lesson still finishing): the chunks not yet uploading are queued on disk instead, and
//          an upload under way hands its chunk back at once to be queued the same way (a slow
//          server must not keep the only copy of lesson audio past the program's end). A normal
//          stop lets uploads under way finish.
//
// Cutting runs on a fixed cadence: the k-th chunk is due at the lesson's start + k x 10 s on the
// services' clock, whatever the rounds before it cost. Chunks are handed to an ordered sender
// inside the loop, so a slow server never delays a cut (the capture buffers keep only 12 s); when
// the sender falls behind by more than kSenderBacklogLimit chunks, the waiting chunks are left to
// the outbox's drain instead of being uploaded in line. Chunk times count samples, not the clock,
// so they are exact.
//
// Both loops route their items through session/item_routing.h and share session/loop_clock.h.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "audio/audio_warnings.h"
#include "audio/capture_buffer.h"
#include "audio/capture_engine.h"
#include "audio/student_watch.h"
#include "core/settings_store.h"
#include "core/ui_language.h"
#include "net/http_client.h"
#include "outbox/drain.h"
#include "outbox/uploads.h"
#include "session/item_routing.h"
#include "session/lesson.h"
#include "session/lesson_services.h"
#include "session/loop_clock.h"
#include "session/session_status.h"
#include "seams/event_sink.h"

namespace kavro::session {

inline constexpr std::uint64_t kChunkSeconds = 10;
inline constexpr std::size_t kChunkSamples = 160000;  // 10 s at 16 kHz
// A final chunk is cut only when at least this many samples (0.2 s) are buffered.
inline constexpr std::size_t kFinalChunkMinSamples = 3200;
// A level summary line every this many chunks.
inline constexpr std::uint32_t kLevelSummaryChunks = 6;
// Chunks that may wait for the ordered sender before the oldest waiting one is queued in the outbox
// without an upload attempt (bounds the lesson audio kept in memory, and the uploads in line, while
// a server is slow).
inline constexpr std::size_t kSenderBacklogLimit = 2;
// Audio buffered beyond a full chunk that makes a cut due at once: the sound card's clock runs
// ahead of ours, and waiting for the grid would overrun the 12 s capture buffer over a long lesson.
inline constexpr std::size_t kCadenceSurplusSamples = 16000;
// How long a cut that is due waits for a chunk to fill up (audio arrives in blocks) before the
// missing samples are padded with silence.
inline constexpr std::chrono::milliseconds kCutFillGrace{1000};

// Feed lines of a chunk ("chunk"); # counts from 1, the seconds are always 10.
inline constexpr std::string_view kChunkSentText = "#{} ({}s \u00b7 tutor + student) \u2192 sent & erased from RAM";
inline constexpr std::string_view kChunkVerifiedText = "#{} ({}s \u00b7 tutor + student) \u2192 verified & erased";
inline constexpr std::string_view kChunkQueuedText = "#{} ({}s) \u2192 upload error ({}), queued for retry";
inline constexpr std::string_view kChunkErasedText = "#{} ({}s) \u2192 upload error ({}), buffer erased";
inline constexpr std::string_view kLevelSummaryText =
    "[audio] tutor/student {} chunks \u00b7 peakRms {}/{} \u00b7 student silent {}/{} \u00b7 {} \u00b7 {}";
inline constexpr std::string_view kEngineSwitchFailedLog = "student engine switch failed: {}";
// The error of a chunk queued without an upload attempt because earlier uploads are still running.
inline constexpr std::string_view kSenderBacklogError = "earlier uploads still running";

// ---- the level summary ----

struct LevelWindow {
  std::uint32_t chunks = 0;
  float tutor_peak_rms = 0.0F;
  float student_peak_rms = 0.0F;
  std::uint32_t student_silent_chunks = 0;
  std::uint64_t student_samples_received = 0;
};

// Counts one chunk in; a NaN RMS leaves its peak as it was.
void level_window_add(LevelWindow& window, float tutor_rms, float student_rms, std::uint64_t received);

// The summary line (without the log prefix); peaks as rounded whole numbers.
std::string level_summary_text(const LevelWindow& window, std::string_view engine, audio::StudentHealth state);

// ---- the loop ----

struct RecordingLoopInputs {
  LessonServices services;  // the loop sets the hand-back of its tools
  // The lesson: its id, signal, hold, chunk counter (written by this loop alone), audio slot (for
  // the student engine re-attach) and drain wake-up.
  std::shared_ptr<Lesson> lesson;
  std::shared_ptr<audio::CaptureBuffer> tutor;
  std::shared_ptr<audio::CaptureBuffer> student;
  audio::StudentWatch student_watch;
  // The lesson time at which a chunk's end releases the held folder (test builds shorten it).
  std::uint64_t hold_release_ms = kHoldReleaseMs;
  bool output_is_bluetooth = false;
};

// A runtime task for the life of one lesson (see the file comment). Never fails for a server,
// disk or device problem: it always ends with its RecordingResult. Every buffer that held lesson
// audio is zeroed on every path, a cancelled task included.
asio::awaitable<RecordingResult> recording_loop(RecordingLoopInputs inputs);

}  // namespace kavro::session
