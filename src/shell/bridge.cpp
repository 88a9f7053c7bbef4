/*
 * Turns a page's script messages into command requests. handle checks the message's origin and
 * launch token, then decodes either a base64 raw body or JSON arguments. It serves listen and
 * unlisten itself from per-window subscription lists, which listens and forget_listeners also use,
 * and hands other commands to handler_. Each answer is wrapped by envelope and posted through the
 * job queue to answer_.
 */
#include "shell/bridge.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "seams/event_sink.h"
#include "shell/app_config.h"

namespace kavro::shell {
namespace {

// The standard alphabet with "=" padding, strictly: a length that is not a multiple of four, a
// character outside the alphabet or padding anywhere but at the end refuses the whole text.
// Table-driven: a raw body (an attachment of up to 20 MiB) is not secret, so it needs none of the
// constant-time care of the key decoder, which is ten times slower.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  // Built once: each alphabet character maps to its index and every other byte to -1, which
  // refuses the text.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // Padding is counted from the last two characters only; for "TWE=" padding is 1, so the output
  // is 4 / 4 * 3 - 1 = 2 bytes.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(text.size() / 4 * 3 - padding);
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::int32_t v[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is accepted only in the final group at its padding positions; any other '=' maps to -1
      // in the table and refuses the text.
      if (last && c == '=' && k >= 4 - padding) {
        v[k] = 0;
        continue;
      }
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return false;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // The final group writes 3 minus padding bytes, which ends exactly at the size set above.
    const std::size_t take = last ? 3 - padding : 3;
    if (take > 0) out[at++] = static_cast<std::uint8_t>(n >> 16);
    if (take > 1) out[at++] = static_cast<std::uint8_t>(n >> 8);
    if (take > 2) out[at++] = static_cast<std::uint8_t>(n);
  }
  return true;
}

}  // namespace

Bridge::Bridge(std::string token, std::weak_ptr<JobQueue> queue, Answer answer)
    : token_(std::move(token)), queue_(std::move(queue)), answer_(std::move(answer)) {}

// Compact JSON with non-ASCII escaped; invalid UTF-8 in strings is replaced instead of throwing.
std::string Bridge::envelope(bool ok, OrderedJson value) {
  OrderedJson out = ok ? OrderedJson{{"ok", true}, {"value", std::move(value)}}
                       : OrderedJson{{"ok", false}, {"error", std::move(value)}};
  return out.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

bool Bridge::handle(std::uint64_t id, const BridgeMessage& message) {
  assert_main_thread();
  // Any frame can post to the channel; only the top frame of our own page knows this launch's token.
  const bool token_ok = message.token && message.token->size() == token_.size() &&
                        sodium_memcmp(message.token->data(), token_.data(), token_.size()) == 0;
  // Lengths are checked first since sodium_memcmp compares equal lengths in constant time. false
  // refuses the message with no reply; true means a reply was given or is left to the handler.
  if (!message.from_own_page || !token_ok || !message.command || message.command->empty()) return false;
  const std::string& command = *message.command;

  // If the queue is gone by the time of answering, the answer is dropped.
  Reply reply(command, [queue = queue_, answer = answer_, id](bool ok, OrderedJson value) {
    // Through the queue even from the main thread, so answers keep their order with events.
    if (auto q = queue.lock()) {
      q->post([answer, id, text = envelope(ok, std::move(value))]() mutable { answer(id, std::move(text)); });
    }
  });

  CommandRequest request;
  request.window = message.window;
  request.command = command;
  if (message.body64) {
    RawBody raw;
    if (!decode_base64(*message.body64, raw.bytes)) {
      reply.reject(fmt::format("invalid raw body for command {}", command));
      return true;
    }
    if (message.headers.is_object()) {
      for (const auto& [name, value] : message.headers.items()) {
        // Header names are lowercased so lookups ignore case; a non-string value is kept as its
        // JSON text, such as 5 becoming "5".
        raw.headers[ascii_lower(name)] = value.is_string() ? value.get<std::string>() : value.dump();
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
    // An ungranted or raw-body listen or unlisten is answered as if the command did not exist.
    if (!builtin_command_granted(message.window, command) || request.is_raw()) {
      reply.reject(command_not_found_text(command));
      return true;
    }
    builtin(message.window, command, std::get<Json>(request.payload), reply);
    return true;
  }
  const bool known = handler_ && handler_(request, reply);
  // A handler that declines but has already answered is not answered twice.
  if (!known && reply.pending()) reply.reject(command_not_found_text(command));
  return true;
}

void Bridge::builtin(const std::string& window, const std::string& command, const Json& args, Reply& reply) {
  const Json* event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
  if (event == nullptr || !event->is_string() || !seams::is_valid_event_name(event->get<std::string>())) {
    reply.reject(fmt::format("{} needs a valid event name", command));
    return;
  }
  // Creates the window's subscription list on first use; listener ids count up per window.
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
  // An unknown id is no error: it erases nothing and still resolves with null.
  subs.events.erase(id->get<std::int64_t>());
  reply.resolve(nullptr);
}

bool Bridge::listens(std::string_view window, std::string_view event) const {
  assert_main_thread();
  auto it = subscriptions_.find(window);
  if (it == subscriptions_.end()) return false;
  for (const auto& [id, name] : it->second.events) {
    if (name == event) return true;
  }
  return false;
}

void Bridge::forget_listeners(std::string_view window) {
  assert_main_thread();
  // Only the listener map is cleared; the entry and its next_id stay, so ids handed out later do
  // not repeat earlier ones.
  if (auto it = subscriptions_.find(window); it != subscriptions_.end()) it->second.events.clear();
}

}  // namespace kavro::shell
