#include "session/lesson_extension.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "account/conventions.h"
#include "net/http_types.h"
#include "outbox/uploads.h"

namespace kavro::session {

std::uint32_t extension_cap_minutes(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return 0;
  auto it = parsed->find("capMinutes");
  if (it == parsed->end()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0;
  }
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(value) : 0;
  }
  return 0;
}

asio::awaitable<std::expected<Json, std::string>> session_extend(std::shared_ptr<SessionController> controller,
                                                                 std::shared_ptr<core::ConfigStore> settings) {
  const SessionStatus status = session_state(*controller);
  if (!status.session_id) co_return std::unexpected(std::string(kExtendNoSession));
  const core::AppConfig snapshot = settings->config_snapshot();
  if (snapshot.server_url.empty()) co_return std::unexpected(std::string(kExtendNoServer));

  net::HttpRequest request(net::HttpMethod::post, fmt::format(fmt::runtime(kExtendPath), snapshot.server_url,
                                                    account::encode_path_segment(*status.session_id)));
  request.with_timeout(kExtendTimeout);
  if (!snapshot.auth_token.empty()) request.bearer(snapshot.auth_token);
  request.max_body_bytes = outbox::kDeliveryReplyMaxBytes;

  net::HttpResult reply = co_await controller->http.send(std::move(request));
  if (!reply && reply.error().is_refused()) co_return std::unexpected(std::move(reply.error().message));
  if (!reply) co_return std::unexpected(std::string(kExtendOffline));
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(fmt::format(fmt::runtime(kExtendHttpStatus), reply->status));
  }
  const std::uint32_t cap = extension_cap_minutes(reply->body);
  if (cap != 0) apply_cap_minutes(*controller, cap);
  co_return Json(cap);
}

}  // namespace kavro::session
