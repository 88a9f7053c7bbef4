#include "updater/update_check.h"

#include "common/diag.h"
#include "runtime/runtime.h"

namespace kavro::updater {

asio::awaitable<std::optional<std::string_view>> block_reason_now(const UpdaterEnv& env) {
  auto& session = *env.session;
  auto& updater = *env.updater;
  co_return co_await run_blocking([&session, &updater] { return updater_block_reason(session, updater); });
}

asio::awaitable<std::expected<std::optional<UpdateInfo>, std::string>> run_update_check(UpdaterEnv env) {
  const auto reason = co_await block_reason_now(env);
  if (reason) co_return std::unexpected(std::string(*reason));
  auto client = env.client();
  if (!client) co_return std::unexpected(client.error());
  auto found = co_await client->check(env.running_version);
  if (!found) co_return std::unexpected(found.error());

  auto guard = co_await env.updater->pending_lock.lock();
  if (!*found) {
    env.updater->pending.reset();
    co_return std::optional<UpdateInfo>();
  }
  UpdateInfo info = build_update_info(**found);
  log_fmt(kUpdaterLogPrefix, "update available: {} -> {}", info.current_version, info.version);
  env.updater->pending = std::move(**found);
  // A window that is closed or not loaded yet misses the event; the offer stays stored all the same.
  (void)env.announce(update_info_json(info));
  co_return std::optional<UpdateInfo>(std::move(info));
}

asio::awaitable<void> auto_update_task(UpdaterEnv env) {
  co_await env.wait(env.timings.first_check);
  for (;;) {
    auto outcome = co_await run_update_check(env);
    std::chrono::milliseconds next = env.timings.after_result;
    if (!outcome) {
      // Judged again now: a lesson that began during a failed check makes it a skip.
      const auto reason = co_await block_reason_now(env);
      if (reason) {
        log_fmt(kUpdaterLogPrefix, "check skipped: {}", outcome.error());
        next = env.timings.after_skip;
      } else {
        log_fmt(kUpdaterLogPrefix, "check failed: {}", outcome.error());
        next = env.timings.after_failure;
      }
    }
    co_await env.wait(next);
  }
}

}  // namespace kavro::updater
