#pragma once
// The page side of the bridge: the script the shell injects into the top frame of its own pages,
// before any page script runs. It defines the frozen `window.__KAVRO_SHELL__` with
//   invoke(command, args | bytes, {headers}) -> Promise of the result (rejects with the error value)
//   listen(event, handler) -> Promise of an unlisten function; handler receives {event, payload}
// Every message it sends carries the launch's token, which lives only inside the script's closure.
#include <string>
#include <string_view>

namespace kavro::shell {

// The script-message handler that carries commands ("window.webkit.messageHandlers.kavro").
inline constexpr std::string_view kMessageHandlerName = "kavro";

// The injected script for a launch whose token is `token` (hexadecimal).
std::string bridge_script(std::string_view token);

// The script that delivers one event to a page. `event_json` is the event name as a JSON string;
// `payload_text_json` is the payload's JSON text, itself written as a JSON string, which the page
// parses: members keep the order the native side wrote them in. Both pure ASCII.
std::string event_delivery_script(std::string_view event_json, std::string_view payload_text_json);

}  // namespace kavro::shell
