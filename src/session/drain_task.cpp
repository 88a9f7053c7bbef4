#include "session/drain_task.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "outbox/layout.h"
#include "runtime/runtime.h"
#include "session/item_routing.h"

namespace kavro::session {
namespace {

bool refused_login(const outbox::DrainReport& report) {
  return report.last_error && outbox::server_verdict(report.last_status) == outbox::ServerVerdict::Unauthorized;
}

struct Login {
  std::string server_url;
  std::string auth_token;
  bool operator==(const Login&) const = default;
};

// A pass as the outcome of one item, for the serverMode decision: a failure leaves items queued
// (a refused login among them); otherwise what it took went.
RouteOutcome pass_outcome(const outbox::DrainReport& report, bool unauthorized) {
  if (unauthorized) return RouteOutcome{ItemRoute::Queued, std::string(), true};
  if (report.last_error) return RouteOutcome{ItemRoute::Queued, *report.last_error, false};
  return RouteOutcome{ItemRoute::Sent, std::string(), false};
}

void observe(const DrainTaskInputs& in, DrainWake wake, const outbox::DrainReport* report) {
  if (in.observe) in.observe(wake, report);
}

// What ended the wait between passes.
enum class Woken { Stop, Wake, WakeClosed, Interval };

// The wait that ended a race of waits: the first to finish without an error. When every one failed
// (the task was cancelled), the error of the first is thrown as it came, a plain operation_aborted,
// so that the runtime reports the task cancelled rather than failed.
template <std::size_t N>
std::size_t race_winner(const std::array<std::size_t, N>& order, const std::array<std::exception_ptr, N>& errors) {
  for (const std::size_t i : order) {
    if (!errors[i]) return i;
  }
  std::rethrow_exception(errors[order[0]]);
}

// In the drain task: waits for the lesson's signal, a wake-up (unless the channel is already known to
// be closed) or the interval, whichever comes first.
asio::awaitable<Woken> wait_between_passes(DrainTaskInputs& in, bool wake_open, std::chrono::milliseconds interval) {
  using asio::experimental::deferred;
  auto executor = co_await asio::this_coro::executor;
  if (wake_open) {
    auto [order, stop_error, stop_open, wake_error, wake_alive, sleep_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, in.stop.changed(), deferred),
                                                         asio::co_spawn(executor, in.wake.wait(), deferred),
                                                         asio::co_spawn(executor, sleep_for(interval), deferred))
            .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
    (void)stop_open;
    switch (race_winner<3>(order, {stop_error, wake_error, sleep_error})) {
      case 0:
        co_return Woken::Stop;
      case 1:
        co_return wake_alive ? Woken::Wake : Woken::WakeClosed;
      default:
        co_return Woken::Interval;
    }
  }
  auto [order, stop_error, stop_open, sleep_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, in.stop.changed(), deferred),
                                                       asio::co_spawn(executor, sleep_for(interval), deferred))
          .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  (void)stop_open;
  co_return race_winner<2>(order, {stop_error, sleep_error}) == 0 ? Woken::Stop : Woken::Interval;
}

}  // namespace

std::chrono::milliseconds drain_interval(std::uint64_t configured_ms) {
  return std::chrono::milliseconds(std::clamp(configured_ms, kDrainIntervalMinMs, kDrainIntervalMaxMs));
}

asio::awaitable<void> outbox_drain_task(DrainTaskInputs in) {
  std::optional<Login> login_pause;
  // Once every sender is gone the channel would answer at once forever; from then on only the stop
  // and the interval wake the task, so a loop that ended early cannot make it spin.
  bool wake_open = true;

  for (;;) {
    const core::AppConfig waiting_settings = in.services.settings->config_snapshot();
    const auto interval = drain_interval(waiting_settings.outbox_drain_interval_ms);

    const Woken woke = co_await wait_between_passes(in, wake_open, interval);
    if (woke == Woken::Stop) break;
    if (woke == Woken::Wake || woke == Woken::WakeClosed) {
      if (woke == Woken::WakeClosed) wake_open = false;
      // Wake-ups are coalesced: whatever else arrived meanwhile is covered by this one pass.
      (void)in.wake.try_take();
    }
    if (in.stop.get() != LessonPhase::Running) break;

    const core::AppConfig snapshot = in.services.settings->config_snapshot();
    const bool own_items_only = !snapshot.outbox_enabled && in.lesson && in.lesson->released();
    if ((!snapshot.outbox_enabled && !own_items_only) || snapshot.server_url.empty()) {
      observe(in, DrainWake::Skipped, nullptr);
      continue;
    }
    if (login_pause) {
      if (*login_pause == Login{snapshot.server_url, snapshot.auth_token}) {
        observe(in, DrainWake::Paused, nullptr);
        continue;
      }
      login_pause.reset();
    }
    auto root = outbox::outbox_root(snapshot.local_captures_dir);
    std::optional<std::size_t> queued;
    if (root) {
      // The chunks the recording loop uploads itself are not the drain's.
      const outbox::ClaimedChunks& claimed = *in.services.gate.claimed;
      queued = co_await run_blocking([&]() -> std::optional<std::size_t> {
        if (own_items_only) {
          return outbox::unclaimed(outbox::count_session_manifests(*root, in.lesson->id()),
                                   claimed.count(in.lesson->id()));
        }
        auto all = outbox::count_queued_manifests(*root);
        if (!all) return std::nullopt;
        return outbox::unclaimed(*all, claimed.count());
      });
    }
    if (!queued || *queued == 0) {
      observe(in, DrainWake::Skipped, nullptr);
      continue;
    }

    outbox::DrainReport report = co_await outbox::drain_outbox_round(
        in.services.http, in.services.gate, snapshot, *root, in.lesson->id(), outbox::kDrainBatchTick,
        in.services.tools,
        own_items_only ? outbox::DrainScope::LiveLessonOnly : outbox::DrainScope::Everything);
    if (refused_login(report)) {
      login_pause = Login{snapshot.server_url, snapshot.auth_token};
    }
    apply_drain_report(*in.services.status, *in.services.events, lesson_elapsed_sec(in.services.clock, *in.lesson),
                       report, snapshot.language, snapshot.auth_token, in.services.unauthorized_message,
                       in.lesson->id());
    observe(in, DrainWake::Drained, &report);
  }
}

void apply_drain_report(StatusCell& cell, seams::EventSink& events, std::uint64_t elapsed_sec,
                        const outbox::DrainReport& report, std::string_view language, std::string_view token,
                        const UnauthorizedMessage& unauthorized_message, std::string_view lesson_id) {
  if (report.sent.empty() && !report.last_error) return;

  std::uint64_t audio_items = 0;
  std::uint64_t screenshot_items = 0;
  for (const auto& item : report.sent) {
    (item.kind == outbox::ItemKind::Audio ? audio_items : screenshot_items) += 1;
  }
  const bool unauthorized = refused_login(report);
  const std::string refused_text = unauthorized ? unauthorized_text(unauthorized_message, language, token) : "";

  bool first_auth = false;
  emit_lesson_telemetry(cell, events, lesson_id, [&](SessionStatus& s) {
    s.elapsed_sec = elapsed_sec;
    s.chunks_sent += audio_items;
    s.screenshots_sent += screenshot_items;
    first_auth = fold_server_mode(s, pass_outcome(report, unauthorized), report.queued, refused_text);
  });
  if (first_auth) emit_feed(events, kFeedWarn, refused_text);
  emit_sent_feed(events, report.sent);
}

void emit_sent_feed(seams::EventSink& events, const std::vector<outbox::SentItem>& items) {
  for (const auto& item : items) {
    if (item.kind == outbox::ItemKind::Audio) {
      emit_feed(events, kFeedChunk, fmt::format(fmt::runtime(kFlushedChunkText), item.index + 1));
    } else {
      emit_feed(events, kFeedScreenSent, fmt::format(fmt::runtime(kFlushedScreenText), item.index + 1));
    }
  }
}

}  // namespace kavro::session
