#pragma once
// "calendar_api" {method, path, body?}: the pages' own requests for the tutor's data on the server
// (students, subjects, lessons and their reports, appointments, calendar feeds, support, the
// interrupted lessons, a few surveys), sent with the tutor's token and the client header through the
// calendar hub's client. Only paths on a fixed list pass; a path that could step off the list is
// refused; appointment status changes must go through the calendar commands, so that the ledger and
// the recordings stay in step.
//
//   check, in this order                               refusal
//   path not on the list                               "Blocked calendar path"
//   "..", "://", "#", a backslash, %2e %2f %5c,        "Blocked calendar path"
//   a "." segment ("/.", "/./", "/.;x"), a blank or a
//   control character, more than kRelayPathMaxBytes
//   an escape in the path part that is cut short or
//   does not decode to a letter, digit, - . _ ~        "Blocked calendar path"
//   last segment, as the server reads it, start,       "Use the calendar_* commands for status changes"
//   finish, handoff or skip (escapes decoded, ";..."
//   parameters cut, trailing "/" passed over, any
//   letter case: "%73tart", "START", "start/" and
//   "start;x=1" are all "start")
//   method not GET POST PUT PATCH DELETE (any case)    "Blocked calendar method"
//   no server address                                  "no_server"
//
// Every HTTP status is an answer ({status, body}); only a request without a reply fails, with the
// HTTP client's text. A refused call sends nothing and changes nothing. A change that succeeded
// (2xx, not GET) has the calendar fetch its appointments at the next tick. Any number of calls may
// run at once; they share only the hub's client and its refresh_requested flag.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "account/records.h"
#include "calendar/calendar_hub.h"
#include "common/json_util.h"
#include "net/http_types.h"

namespace kavro::calendar {

inline constexpr std::string_view kBlockedCalendarPath = "Blocked calendar path";
inline constexpr std::string_view kUseCalendarCommands = "Use the calendar_* commands for status changes";
inline constexpr std::string_view kBlockedCalendarMethod = "Blocked calendar method";
inline constexpr std::string_view kNoServer = "no_server";
// The largest reply the relays hand to a page: lists, reports and lesson notes are well below it.
inline constexpr std::size_t kRelayReplyMaxBytes = std::size_t{16} * 1024 * 1024;
// The longest path the relays send: longer than any server reads in a request line, and short
// enough that no server address makes the whole address too long for the HTTP client (8 MB).
inline constexpr std::size_t kRelayPathMaxBytes = std::size_t{64} * 1024;

// The path list, byte for byte on the path as sent (query included). A sessions path passes only
// without a query: the list's endings must end the path itself, not a query that follows it.
bool calendar_path_allowed(std::string_view path);
// The list's last rows: the tutor's beta membership and the four survey marks.
bool calendar_extra_path_allowed(std::string_view path);
// "..", "://", "#" or a "." segment in the path part: text that could step off the path as the list
// checked it, or be sent as another path than the one checked. Both relays refuse it.
bool path_steps_off(std::string_view path);
// A backslash, or an encoded dot, slash or backslash in any letter case.
bool path_has_unsafe_escape(std::string_view path);
// A blank or a control character (which the HTTP client's address parser refuses in any address),
// or more than kRelayPathMaxBytes: a path no request can be sent to. Both relays refuse it.
bool path_cannot_be_sent(std::string_view path);

// Every check of the table above but the server address, in its order; answers the method to send.
std::expected<net::HttpMethod, std::string> calendar_api_check(std::string_view method, std::string_view path);

// The command's body. `env` gives the settings snapshot, taken once the request passed its checks.
asio::awaitable<std::expected<account::ApiReply, std::string>> calendar_api(std::shared_ptr<CalendarHub> hub,
                                                                            CalendarEnv env, std::string method,
                                                                            std::string path,
                                                                            std::optional<Json> body);

}  // namespace kavro::calendar
