#pragma once
// The page command "session_extend": the tutor asks the server for more time in the running
// lesson; the server decides the new cap in minutes and the command stores it as capMinutes of the
// live status. Asynchronous command (a runtime task); no arguments.
//
// The command table registers it as
//   async("session_extend", [](call) { auto r = co_await session_extend(controller, settings);
//                                      return r ? ok(*r) : error(r.error()); })
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/json_util.h"
#include "core/settings_store.h"
#include "session/session_controller.h"

namespace kavro::session {

inline constexpr std::string_view kExtendPath = "{}/api/v1/sessions/{}/extend";
inline constexpr std::chrono::milliseconds kExtendTimeout{6000};
inline constexpr std::string_view kExtendNoSession = "no_session";
inline constexpr std::string_view kExtendNoServer = "no_server";
inline constexpr std::string_view kExtendOffline = "offline";
inline constexpr std::string_view kExtendHttpStatus = "http_{}";

// The new cap from a 2xx reply body: its "capMinutes" when that is a non-negative integer that
// fits 32 bits; 0 otherwise (no JSON, no such key, any other value). Pure.
std::uint32_t extension_cap_minutes(std::string_view body);

// POST "{server}/api/v1/sessions/{id}/extend" (the id percent-encoded as one path segment), no
// body, 6 s, the bearer token when there is one. Answers the new cap as a JSON number (0 when the
// reply carried none; a cap of 0 leaves the status alone), or "no_session" (the live status has no
// session id), "no_server", "offline" (no reply), "http_{status}" (a reply outside 200..299). The
// status lock is never held across the request. In a runtime task.
asio::awaitable<std::expected<Json, std::string>> session_extend(std::shared_ptr<SessionController> controller,
                                                                 std::shared_ptr<core::ConfigStore> settings);

}  // namespace kavro::session
