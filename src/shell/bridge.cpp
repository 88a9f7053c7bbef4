#include "shell/bridge.h"

#include <sodium.h>

#include <cctype>

#include <fmt/format.h>

#include "seams/event_sink.h"
#include "shell/app_config.h"

namespace kavro::shell {

Bridge::Bridge(std::string token, std::shared_ptr<MainQueue> queue, Answer answer)
    : token_(std::move(token)), queue_(std::move(queue)), answer_(std::move(answer)) {}

std::string Bridge::envelope(bool ok, OrderedJson value) {
  OrderedJson out = ok ? OrderedJson{{"ok", true}, {"value", std::move(value)}}
                       : OrderedJson{{"ok", false}, {"error", std::move(value)}};
  return out.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

bool Bridge::handle(std::uint64_t id, const BridgeMessage& message) {
  // Any frame can post to the channel; only the top frame of our own page knows this launch's token.
  const bool token_ok = message.token && message.token->size() == token_.size() &&
                        sodium_memcmp(message.token->data(), token_.data(), token_.size()) == 0;
  if (!message.from_own_page || !token_ok || !message.command || message.command->empty()) return false;
  const std::string& command = *message.command;

  std::weak_ptr<MainQueue> queue = queue_;
  Answer answer = answer_;
  Reply reply(command, [queue, answer, id](bool ok, OrderedJson value) {
    // Through the queue even from the main thread, so answers keep their order with events.
    if (auto q = queue.lock()) {
      q->push([answer, id, text = envelope(ok, std::move(value))]() mutable { answer(id, std::move(text)); });
    }
  });

  CommandRequest request;
  request.window = message.window;
  request.command = command;
  if (message.body64) {
    RawBody raw;
    raw.bytes.resize(message.body64->size() / 4 * 3 + 3);
    std::size_t size = 0;
    if (sodium_base642bin(raw.bytes.data(), raw.bytes.size(), message.body64->data(), message.body64->size(),
                          nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      reply.reject(fmt::format("invalid raw body for command {}", command));
      return true;
    }
    raw.bytes.resize(size);
    if (message.headers.is_object()) {
      for (const auto& [name, value] : message.headers.items()) {
        std::string key = name;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        raw.headers[key] = value.is_string() ? value.get<std::string>() : value.dump();
      }
    }
    request.payload = std::move(raw);
  } else {
    if (!message.args) {
      reply.reject(fmt::format("invalid arguments for command {}: {}", command, message.args.error()));
      return true;
    }
    request.payload = *message.args;
  }

  if (command == kListenCommand || command == kUnlistenCommand) {
    if (!builtin_command_granted(message.window, command) || request.is_raw()) {
      reply.reject(command_not_found_text(command));
      return true;
    }
    builtin(message.window, command, std::get<Json>(request.payload), reply);
    return true;
  }
  const bool known = handler_ && handler_(request, reply);
  if (!known && reply.pending()) reply.reject(command_not_found_text(command));
  return true;
}

void Bridge::builtin(const std::string& window, const std::string& command, const Json& args, Reply& reply) {
  const Json* event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
  if (event == nullptr || !event->is_string() || !seams::is_valid_event_name(event->get<std::string>())) {
    reply.reject(fmt::format("{} needs a valid event name", command));
    return;
  }
  Subscriptions& subs = subscriptions_[window];
  if (command == kListenCommand) {
    const std::int64_t id = subs.next_id++;
    subs.events[id] = event->get<std::string>();
    reply.resolve(id);
    return;
  }
  const Json* id = args.contains("id") ? &args["id"] : nullptr;
  if (id == nullptr || !id->is_number_integer()) {
    reply.reject(std::string("unlisten needs the listener id"));
    return;
  }
  subs.events.erase(id->get<std::int64_t>());
  reply.resolve(nullptr);
}

bool Bridge::listens(std::string_view window, std::string_view event) const {
  auto it = subscriptions_.find(window);
  if (it == subscriptions_.end()) return false;
  for (const auto& [id, name] : it->second.events) {
    if (name == event) return true;
  }
  return false;
}

void Bridge::forget_listeners(std::string_view window) {
  if (auto it = subscriptions_.find(window); it != subscriptions_.end()) it->second.events.clear();
}

}  // namespace kavro::shell
