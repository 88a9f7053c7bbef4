#include "account/records.h"

#include <array>
#include <set>

#include <fmt/format.h>

namespace kavro::account {
namespace {

constexpr std::array<std::string_view, 11> kErrorKindNames = {
    "network",         "invalid_credentials", "email_taken", "validation",
    "rate_limited",    "registration_disabled", "not_logged_in", "forbidden",
    "lesson_active",   "pending_other_account", "server",
};

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (key == name) return true;
  }
  return false;
}

std::expected<std::string, std::string> string_member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!found->is_string()) return std::unexpected(fmt::format("field `{}` is not a string", key));
  return found->get<std::string>();
}

}  // namespace

std::string_view account_error_kind_name(AccountErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kErrorKindNames.size() ? kErrorKindNames[index] : "server";
}

OrderedJson account_error_json(const AccountError& error) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = account_error_kind_name(error.kind);
  out["detail"] = error.detail;
  out["retryAfterSec"] = error.retry_after_sec ? OrderedJson(*error.retry_after_sec) : OrderedJson(nullptr);
  out["code"] = error.code ? OrderedJson(*error.code) : OrderedJson(nullptr);
  return out;
}

OrderedJson account_info_json(const AccountInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["tutorId"] = info.tutor_id;
  out["name"] = info.name;
  out["email"] = info.email;
  out["expiresAt"] = info.expires_at;
  return out;
}

std::expected<AuthSession, std::string> read_auth_session(std::string_view body) {
  // The generic reader keeps the last of two equal members; the members read here must be unique,
  // so they are counted while the text is parsed.
  std::set<std::string> top_seen;
  std::set<std::string> tutor_seen;
  std::string current_top;
  std::string duplicate;
  const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event != Json::parse_event_t::key) return true;
    const std::string& key = parsed.get_ref<const std::string&>();
    if (depth == 1) {
      current_top = key;
      if (is_one_of(key, {"token", "expiresAt", "tutor"}) && !top_seen.insert(key).second) duplicate = key;
    } else if (depth == 2 && current_top == "tutor") {
      if (is_one_of(key, {"id", "name", "email"}) && !tutor_seen.insert(key).second) duplicate = key;
    }
    return true;
  };
  if (json_too_deep(body)) return std::unexpected(std::string(kJsonTooDeep));
  const Json reply = Json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
  if (reply.is_discarded()) return std::unexpected(std::string("the reply is not one JSON value"));
  if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
  if (!reply.is_object()) return std::unexpected(std::string("the reply is not an object"));

  AuthSession session;
  auto token = string_member(reply, "token");
  if (!token) return std::unexpected(token.error());
  auto expires_at = string_member(reply, "expiresAt");
  if (!expires_at) return std::unexpected(expires_at.error());
  const auto tutor = reply.find("tutor");
  if (tutor == reply.end()) return std::unexpected(std::string("missing field `tutor`"));
  if (!tutor->is_object()) return std::unexpected(std::string("field `tutor` is not an object"));
  auto id = string_member(*tutor, "id");
  if (!id) return std::unexpected(id.error());
  auto name = string_member(*tutor, "name");
  if (!name) return std::unexpected(name.error());
  std::optional<std::string> email;
  if (const auto found = tutor->find("email"); found != tutor->end() && !found->is_null()) {
    if (!found->is_string()) return std::unexpected(std::string("field `email` is not a string"));
    email = found->get<std::string>();
  }
  session.token = std::move(*token);
  session.expires_at = std::move(*expires_at);
  session.tutor = AuthTutor{std::move(*id), std::move(*name), std::move(email)};
  return session;
}

std::expected<Json, std::string> parse_reply_json(std::string_view body) {
  auto value = parse_json(body);
  if (!value) return std::unexpected(std::string("the reply is not JSON"));
  return value;
}

OrderedJson status_summary_json(const StatusSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["status"] = summary.status;
  out["summary"] = OrderedJson(summary.summary);
  return out;
}

OrderedJson api_reply_json(const ApiReply& reply) {
  OrderedJson out = OrderedJson::object();
  out["status"] = reply.status;
  out["body"] = OrderedJson(reply.body);
  return out;
}

}  // namespace kavro::account
