#include "app/dispatcher.h"

#include <asio/co_spawn.hpp>

#include "app/app.h"
#include "runtime/runtime.h"

namespace kavro::app {
namespace {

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

asio::awaitable<void> run_async_command(const CommandEntry* entry, std::shared_ptr<CommandCall> call,
                                        std::shared_ptr<shell::Reply> reply) {
  CommandOutcome outcome;
  try {
    outcome = co_await entry->async_body(call);
  } catch (const std::exception& e) {
    // A body never lets an exception out on purpose; this keeps the call answered if one does.
    outcome = std::unexpected(Json(std::string(e.what())));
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
    settle(reply, entry->sync_body(*call));
    return true;
  }
  // The reply travels with the task; if the runtime is shutting down and never starts the task, the
  // dropped reply still answers the page ("returned no answer").
  auto shared_reply = std::make_shared<shell::Reply>(std::move(reply));
  app.runtime.spawn(std::string(entry->name), run_async_command(entry, std::move(call), std::move(shared_reply)));
  return true;
}

}  // namespace kavro::app
