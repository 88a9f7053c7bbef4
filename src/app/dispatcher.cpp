#include "app/dispatcher.h"

#include <exception>
#include <string>

#include <asio/co_spawn.hpp>
#include <fmt/format.h>

#include "app/app.h"
#include "common/diag.h"
#include "common/main_thread.h"
#include "runtime/runtime.h"

namespace kavro::app {
namespace {

constexpr std::string_view kCommandLogPrefix = "[kavro-commands] ";

core::CommandPayload to_payload(shell::CommandRequest& request) {
  if (auto* raw = std::get_if<shell::RawBody>(&request.payload)) {
    return core::RawRequest{std::move(raw->bytes), std::move(raw->headers)};
  }
  return std::move(std::get<Json>(request.payload));
}

void settle(shell::Reply& reply, CommandOutcome outcome) {
  if (outcome) {
    reply.resolve(std::move(*outcome));
  } else {
    reply.reject(std::move(outcome.error()));
  }
}

// A body never lets an exception out on purpose; when one does, the call is still answered, with a
// plain error, and the fault is logged once. Called inside the catch block.
CommandOutcome escaped_exception(std::string_view command) {
  std::string what = "unknown error";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log_fmt(kCommandLogPrefix, "command {} failed: {}", command, what);
  return std::unexpected(Json(fmt::format("Command {} failed: {}", command, what)));
}

asio::awaitable<void> run_async_command(const CommandEntry* entry, std::shared_ptr<CommandCall> call,
                                        std::shared_ptr<shell::Reply> reply) {
  CommandOutcome outcome;
  try {
    outcome = co_await entry->async_body(call);
  } catch (...) {
    outcome = escaped_exception(entry->name);
  }
  settle(*reply, std::move(outcome));
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool invoke_handler(App& app, shell::CommandRequest& request, shell::Reply& reply) {
  const CommandEntry* entry = find_command(request.command);
  if (entry == nullptr) return false;
  auto call = std::make_shared<CommandCall>(
      CommandCall{app, std::move(request.window), std::move(request.command), to_payload(request)});
  if (entry->runs == Runs::sync) {
    answer_sync_command(entry->name, [&] { return entry->sync_body(*call); }, reply);
    return true;
  }
  // The reply travels with the task; if the runtime is shutting down and never starts the task, the
  // dropped reply still answers the page ("returned no answer").
  auto shared_reply = std::make_shared<shell::Reply>(std::move(reply));
  app.runtime.spawn(std::string(entry->name), run_async_command(entry, std::move(call), std::move(shared_reply)));
  return true;
}

void answer_sync_command(std::string_view command, const std::function<CommandOutcome()>& body,
                         shell::Reply& reply) {
  assert_main_thread();
  CommandOutcome outcome;
  try {
    outcome = body();
  } catch (...) {
    outcome = escaped_exception(command);
  }
  settle(reply, std::move(outcome));
}

}  // namespace kavro::app
