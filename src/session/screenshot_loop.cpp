#include "session/screenshot_loop.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "outbox/layout.h"
#include "runtime/runtime.h"
#include "session/screen_capture.h"

namespace kavro::session {
namespace {

using Clock = std::chrono::steady_clock;

asio::awaitable<RouteOutcome> route_frame(ScreenshotLoopInputs& in, outbox::ScreenshotUpload& item,
                                          const core::AppConfig& settings, const RootPath& outbox_root,
                                          const RootPath& held_root) {
  const ItemRouting routing{*in.services.events, in.services.http, in.services.gate, *in.lesson, in.services.tools,
                            settings, outbox_root, held_root};
  // At quit nothing new is sent: the server may be too slow to answer before the program ends.
  std::optional<std::string_view> queue_now;
  if (in.lesson->quitting()) queue_now = kQuittingError;
  co_return co_await route_item(routing, item, queue_now);
}

std::string frame_feed_text(const RouteOutcome& outcome, std::uint64_t number, const std::string& diff,
                            std::uint32_t width, std::uint32_t height) {
  switch (outcome.route) {
    case ItemRoute::Held:
    case ItemRoute::Sent:
      return fmt::format(fmt::runtime(kScreenSentText), number, diff, width, height);
    case ItemRoute::NoServer:
      return fmt::format(fmt::runtime(kScreenVerifiedText), number, diff, width, height);
    case ItemRoute::Queued:
      return fmt::format(fmt::runtime(kScreenQueuedText), number, diff, outcome.error);
    case ItemRoute::Dropped:
      break;
  }
  return fmt::format(fmt::runtime(kScreenErasedText), number, diff, outcome.error);
}

// A screenshot problem goes to the feed and, while this lesson is the live one, to the capture
// panel's warnings as well.
void warn_screenshot_problem(const ScreenshotLoopInputs& in, const std::string& text) {
  emit_feed(*in.services.events, kFeedWarn, text);
  add_audio_warning(*in.services.status, *in.services.events, in.lesson->id(), text);
}

// One capture on the blocking pool; nothing when the job itself failed.
asio::awaitable<std::optional<CaptureResult>> capture_on_pool(const ScreenServices& services,
                                                              const std::optional<ScreenFingerprint>& previous,
                                                              float threshold,
                                                              CaptureMemory& memory) {
  const CaptureServices used{*services.screen, *services.faces, *services.jpeg};
  std::optional<CaptureResult> captured;
  try {
    captured.emplace(
        co_await run_blocking([&] { return capture_screenshot(used, previous, threshold, &memory); }));
  } catch (const std::exception&) {
    captured.reset();
  }
  co_return captured;
}

}  // namespace

std::uint32_t screenshot_backoff_rounds(std::uint32_t failures) {
  if (failures == 0) return 0;
  if (failures >= 7) return kScreenBackoffMaxRounds;
  return std::uint32_t{1} << (failures - 1);
}

asio::awaitable<void> screenshot_loop(ScreenshotLoopInputs in) {
  in.services.tools = quit_hand_back_tools(std::move(in.services.tools), in.lesson);
  WatchReceiver<LessonPhase> signal = in.lesson->signal();
  std::optional<ScreenFingerprint> previous;
  // Buffers and the last capture's findings, kept for the lesson (one capture at a time).
  CaptureMemory memory;
  std::uint64_t screenshot_index = 0;
  std::uint32_t failures = 0;
  std::uint32_t skip_rounds = 0;
  bool mask_warned = false;

  for (;;) {
    {
      const core::AppConfig waiting = in.services.settings->config_snapshot();
      const Clock::time_point wake =
          loop_now(in.services.clock) + std::chrono::seconds(waiting.screenshot_interval_sec);
      const bool stopped = co_await stop_or_sleep_until(signal, in.services.clock, wake);
      if (stopped) break;
    }
    if (signal.get() != LessonPhase::Running) break;

    const core::AppConfig settings = in.services.settings->config_snapshot();
    if (skip_rounds > 0) {
      skip_rounds -= 1;
      continue;
    }

    std::optional<CaptureResult> captured =
        co_await capture_on_pool(in.screen, previous, settings.screenshot_diff_threshold_pct, memory);
    // The capture job failed without an answer: no back-off, the next round tries again.
    if (!captured) continue;

    if (!*captured) {
      if (failures < std::numeric_limits<std::uint32_t>::max()) failures += 1;
      skip_rounds = screenshot_backoff_rounds(failures);
      if (failures == 1) {
        warn_screenshot_problem(in, fmt::format(fmt::runtime(kScreenCaptureWarning), captured->error()));
      }
      continue;
    }
    failures = 0;
    skip_rounds = 0;

    if (auto* unchanged = std::get_if<UnchangedFrame>(&**captured)) {
      const float diff = unchanged->diff_pct;
      emit_lesson_telemetry(*in.services.status, *in.services.events, in.lesson->id(), [&](SessionStatus& s) {
        s.elapsed_sec = lesson_elapsed_sec(in.services.clock, *in.lesson);
        s.screenshots_discarded += 1;
        s.last_diff_pct = diff;
      });
      emit_feed(*in.services.events, kFeedScreenSkip,
                fmt::format(fmt::runtime(kScreenSkipText), outbox::fixed_point_text(diff, 1),
                            outbox::fixed_point_text(settings.screenshot_diff_threshold_pct, 1)));
      continue;
    }

    CapturedFrame& frame = std::get<CapturedFrame>(**captured);
    if (!frame.face_mask) {
      // Fail closed: a frame whose faces could not be masked never leaves this round.
      if (!mask_warned) {
        mask_warned = true;
        warn_screenshot_problem(in, fmt::format(fmt::runtime(kFaceMaskWarning), frame.face_mask.error()));
      }
      captured.reset();
      continue;
    }
    mask_warned = false;
    previous.reset();
    previous.emplace(frame.fingerprint);

    const RootPath outbox_root = outbox::outbox_root(settings.local_captures_dir);
    const RootPath held_root = outbox::held_root(settings.local_captures_dir);

    outbox::ScreenshotUpload item;
    item.session_id = in.lesson->id();
    item.screenshot_index = screenshot_index;
    item.timestamp_ms = now_ms();
    item.width = frame.width;
    item.height = frame.height;
    item.diff_pct = frame.diff_pct;
    item.hamming_distance = frame.hamming_distance;
    item.screenshots_count = screenshot_index + 1;
    {
      auto guard = in.services.status->lock();
      if (!guard.was_poisoned()) item.screenshots_discarded = guard->screenshots_discarded;
    }
    item.jpeg = outbox::PayloadBuffer(std::move(frame.jpeg));
    const float diff = frame.diff_pct;
    const std::uint32_t width = frame.width;
    const std::uint32_t height = frame.height;
    captured.reset();

    const RouteOutcome outcome = co_await route_frame(in, item, settings, outbox_root, held_root);
    item.wipe();

    screenshot_index += 1;
    in.lesson->screenshots.store(screenshot_index);
    const std::size_t queued = co_await count_queued(outbox_root, in.services.gate);

    const std::string refused_text =
        outcome.unauthorized
            ? unauthorized_text(in.services.unauthorized_message, settings.language, settings.auth_token)
            : std::string();
    bool first_auth = false;
    emit_lesson_telemetry(*in.services.status, *in.services.events, in.lesson->id(), [&](SessionStatus& s) {
      s.elapsed_sec = lesson_elapsed_sec(in.services.clock, *in.lesson);
      s.last_diff_pct = diff;
      first_auth = fold_route_into_status(s, s.screenshots_sent, outcome, queued, refused_text);
    });
    emit_feed(*in.services.events, kFeedScreenSent,
              frame_feed_text(outcome, screenshot_index, outbox::fixed_point_text(diff, 1), width, height));
    if (first_auth) emit_feed(*in.services.events, kFeedWarn, refused_text);
  }
}

}  // namespace kavro::session
