#pragma once
// The page bridge's protocol, apart from any web view: the launch's token check, the two built-in
// commands (listen, unlisten) with each window's subscriptions, the hand-over of every other
// command to the program's handler, and the {ok, value | error} envelope of the one reply each
// message gets, as JSON text (text keeps the members in the order they were written). A web-view
// transport reads a page's message into a `BridgeMessage`, keeps its own pending reply under an id,
// and receives the reply text for that id. Main thread only (asserted), except where a function
// says so.
//
// No web view, GTK or GLib here: replies go out through a JobQueue (job_queue.h), which the shell
// fills with its main-loop queue and a test with a plain one.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_util.h"
#include "shell/command.h"
#include "shell/job_queue.h"
#include "common/main_thread.h"

namespace kavro::shell {

inline constexpr std::string_view kRefusedText = "refused";

// One message of a page, as the transport read it.
struct BridgeMessage {
  std::string window;               // the label of the page's window
  bool from_own_page = false;       // the web view shows one of the program's own pages
  std::optional<std::string> token;
  std::optional<std::string> command;
  std::optional<std::string> body64;  // a raw body, as base64 text
  Json headers;                       // the raw body's request headers
  std::expected<Json, std::string> args = Json(nullptr);
};

class Bridge {
 public:
  // Receives the reply text for the transport's pending reply `id`; called on the main thread.
  using Answer = std::function<void(std::uint64_t id, std::string text)>;

  // Replies go through `queue`, held weakly: once it is gone they go nowhere.
  Bridge(std::string token, std::weak_ptr<JobQueue> queue, Answer answer);

  void set_command_handler(CommandHandler handler) {
    assert_main_thread();
    handler_ = std::move(handler);
  }
  // The launch's token, for the bridge script. Any thread: it never changes.
  const std::string& token() const { return token_; }

  // Takes one message. Answers false, and settles nothing, when it is refused (not the program's
  // own page, not this launch's token, no command): the transport then answers kRefusedText.
  // Otherwise `id` receives exactly one reply text, later, through the queue, in one order with
  // events; none once the queue is gone.
  bool handle(std::uint64_t id, const BridgeMessage& message);

  // Whether a page of `window` listens to `event`.
  bool listens(std::string_view window, std::string_view event) const;
  // The window's page is gone (a new document, a closed window): its subscriptions go with it.
  void forget_listeners(std::string_view window);

  // The reply envelope as JSON text (pure ASCII). Any thread: a reply settled on a worker makes
  // its envelope there.
  static std::string envelope(bool ok, OrderedJson value);

 private:
  struct Subscriptions {
    std::map<std::int64_t, std::string> events;  // listener id -> event name
    std::int64_t next_id = 1;
  };
  void builtin(const std::string& window, const std::string& command, const Json& args, Reply& reply);

  std::string token_;
  std::weak_ptr<JobQueue> queue_;
  Answer answer_;
  CommandHandler handler_;
  std::map<std::string, Subscriptions, std::less<>> subscriptions_;  // by window label
};

}  // namespace kavro::shell
