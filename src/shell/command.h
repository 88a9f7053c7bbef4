#pragma once
// A page's call of a native command and its one reply.
//
// The shell hands every call that is not one of its two built-ins to the program's command handler
// on the main thread. The handler either answers at once or keeps the `Reply` and answers later from
// any thread. Whatever happens, the page gets exactly one answer: a reply dropped without an answer
// rejects the call with "Command {name} returned no answer".
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_util.h"

namespace kavro::shell {

// A raw byte body with its request headers (header names lower-case).
struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;
};

struct CommandRequest {
  std::string window;   // label of the calling page's window: "main" or "corner"
  std::string command;  // as the page sent it
  std::variant<Json, RawBody> payload;  // a JSON argument value (an object for every own command) or raw bytes

  bool is_raw() const { return std::holds_alternative<RawBody>(payload); }
};

// The answer to one call. Move-only; may be moved to and settled from any thread.
class Reply {
 public:
  // Receives the answer exactly once: ok with the value, or not ok with the error value.
  using Sink = std::function<void(bool ok, OrderedJson value)>;

  Reply() = default;
  Reply(std::string command, Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Each returns false (and does nothing) when the reply was already settled or moved from.
  // Records keep the order of their fields on the way to the page; a `Json` value converts as it is.
  bool resolve(OrderedJson value);
  bool reject(OrderedJson error);  // a text for most commands, an object for the account commands
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  bool settle(bool ok, OrderedJson value);
  std::string command_;
  Sink sink_;
};

// "Command {name} not found": the answer to a name that no command has.
std::string command_not_found_text(std::string_view command);
// "Command {name} returned no answer": the answer when a handler drops a reply unsettled.
std::string command_unanswered_text(std::string_view command);

// Called on the main thread for every own command. Returns false when no command has that name (the
// shell then answers "Command {name} not found" and the reply must be left untouched); true when it
// took the call, answering `reply` now or moving it away to answer later.
using CommandHandler = std::function<bool(CommandRequest& request, Reply& reply)>;

}  // namespace kavro::shell
