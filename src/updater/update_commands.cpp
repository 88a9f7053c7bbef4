#include "updater/update_commands.h"

#include <span>

#include "common/diag.h"
#include "runtime/runtime.h"
#include "updater/update_check.h"

namespace kavro::updater {
namespace {

// The offer this install uses: the stored one, else one found by a check of its own, made while the
// `pending` lock is held (and not stored).
asio::awaitable<std::expected<UpdateOffer, std::string>> offer_to_install(const UpdaterEnv& env) {
  auto guard = co_await env.updater->pending_lock.lock();
  if (env.updater->pending) co_return *env.updater->pending;
  auto client = env.client();
  if (!client) co_return std::unexpected(client.error());
  auto found = co_await client->check(env.running_version);
  if (!found) {
    log_fmt(kUpdaterLogPrefix, "install: check failed: {}", found.error());
    co_return std::unexpected(found.error());
  }
  if (!*found) co_return std::unexpected(std::string(kUpToDate));
  co_return std::move(**found);
}

// Everything after the `installing` flag was set; its failures are undone by the caller.
asio::awaitable<std::expected<void, std::string>> download_and_install(const UpdaterEnv& env) {
  auto offer = co_await offer_to_install(env);
  if (!offer) co_return std::unexpected(offer.error());
  auto client = env.client();
  if (!client) co_return std::unexpected(client.error());

  log_fmt(kUpdaterLogPrefix, "downloading {}", offer->version);
  auto package = co_await client->download(*offer);
  if (!package) {
    log_fmt(kUpdaterLogPrefix, "download failed: {}", package.error());
    co_return std::unexpected(package.error());
  }

  auto& session = *env.session;
  const bool gate_taken = co_await run_blocking([&session] { return try_begin_install(session); });
  if (!gate_taken) {
    log_line(kUpdaterLogPrefix, "install postponed: a lesson started during the download");
    co_return std::unexpected(std::string(kLessonRecording));
  }

  // From here no lesson can start until the gate is cleared again. The download verified the
  // package; the install verifies again the bytes it is about to put in place.
  const std::span<const std::uint8_t> bytes = UpdateClient::bytes_of(*package);
  const PackageCheck check = [verifier = *client, offered = *offer](std::span<const std::uint8_t> written) {
    return verifier.verify(offered, written);
  };
  std::expected<void, std::string> installed = std::unexpected(std::string());
  try {
    installed = co_await run_blocking([&env, &bytes, &check] { return env.install(bytes, check); });
    if (installed) {
      // A program that is quitting ends here: the next launch is the new version.
      co_await cancellation_point();
      log_fmt(kUpdaterLogPrefix, "installed {}, relaunching", offer->version);
      installed = std::unexpected(env.restart());
    }
  } catch (const std::exception& e) {
    installed = std::unexpected(std::string(e.what()));
  }
  log_fmt(kUpdaterLogPrefix, "install failed: {}", installed.error());
  co_await run_blocking([&session] { end_install(session); });
  co_return std::unexpected(installed.error());
}

}  // namespace

asio::awaitable<std::expected<std::optional<UpdateInfo>, std::string>> check_for_update(UpdaterEnv env) {
  {
    auto guard = co_await env.updater->pending_lock.lock();
    if (env.updater->pending) co_return std::optional<UpdateInfo>(build_update_info(*env.updater->pending));
  }
  auto checked = co_await run_update_check(env);
  if (!checked) log_fmt(kUpdaterLogPrefix, "manual check: {}", checked.error());
  co_return checked;
}

asio::awaitable<std::expected<void, std::string>> install_update(UpdaterEnv env) {
  auto& session = *env.session;
  const LessonActivity activity = co_await run_blocking([&session] { return lesson_activity(session); });
  if (activity.recording) co_return std::unexpected(std::string(kLessonRecording));
  if (activity.sealing) co_return std::unexpected(std::string(kLessonSealing));
  if (env.updater->installing.exchange(true)) co_return std::unexpected(std::string(kInstalling));

  std::expected<void, std::string> outcome = std::unexpected(std::string());
  try {
    outcome = co_await download_and_install(env);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("install failed: ") + e.what());
  }
  env.updater->installing.store(false);
  co_return outcome;
}

}  // namespace kavro::updater
