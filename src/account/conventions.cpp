#include "account/conventions.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/json_util.h"
#include "common/text.h"
#include "core/settings_record.h"
#include "core/token_prefix.h"
#include "core/ui_language.h"
#include "seams/product.h"

namespace kavro::account {
namespace {

using core::kUiLanguageCount;

// Indexed by UiLanguage: en, es, pt, ru.
using MessageTable = std::array<std::string_view, kUiLanguageCount>;

constexpr MessageTable kNotSignedInMessages = {
    "You are not signed in (401). Sign in or register: Settings → Server.",
    "No ha iniciado sesión (401). Inicie sesión o regístrese: Ajustes → Servidor.",
    "Você não entrou na conta de usuário (401). Entre ou crie uma conta: Configurações → Servidor.",
    "Вы не вошли в аккаунт (401). Войдите или зарегистрируйтесь: Настройки → Сервер.",
};

constexpr MessageTable kSessionEndedMessages = {
    "Your session expired or was ended (401). Sign in again: Settings → Server.",
    "Su sesión expiró o fue cerrada (401). Inicie sesión de nuevo: Ajustes → Servidor.",
    "Sua sessão expirou ou foi encerrada (401). Faça login novamente: Configurações → Servidor.",
    "Сессия истекла или завершена (401). Войдите снова: Настройки → Сервер.",
};

constexpr MessageTable kAccessRefusedMessages = {
    "The server rejected the access token (401): it is invalid, was rotated or revoked. Sign in with email and password: Settings → Server.",
    "El servidor rechazó el token de acceso (401): es inválido, fue reemplazado o revocado. Inicie sesión con correo y contraseña: Ajustes → Servidor.",
    "O servidor recusou o token de acesso (401): ele é inválido, foi substituído ou revogado. Entre com e-mail e senha: Configurações → Servidor.",
    "Сервер отклонил токен доступа (401): он неверный, заменён или отозван. Войдите по email и паролю: Настройки → Сервер.",
};

}  // namespace

std::string client_header_value() { return fmt::format("{} {}", seams::kVersion, kClientPlatform); }

net::HttpRequest& with_client_header(net::HttpRequest& request) {
  return request.header(std::string(kClientHeaderName), client_header_value());
}

std::string normalize_server_url(std::string_view url) { return core::normalize_server_url(url); }

bool is_secure_server_url(std::string_view normalized) { return net::may_carry_credentials(normalized); }

net::HttpRequest account_request(net::HttpMethod method, std::string url) {
  net::HttpRequest request(method, std::move(url));
  request.max_body_bytes = kAccountReplyMaxBytes;
  return request;
}

std::expected<std::string, AccountError> validate_server_url(std::string_view stored, std::string_view given) {
  std::string chosen = normalize_server_url(stored);
  if (chosen.empty()) chosen = normalize_server_url(given);
  // A stored address can be changed by a settings patch: it carries a password only when secure too.
  if (!is_secure_server_url(chosen)) return std::unexpected(account_error(AccountErrorKind::Validation, kMustUseHttps));
  return chosen;
}

std::expected<std::string, AccountError> require_secure_server_url(std::string_view given) {
  std::string url = normalize_server_url(given);
  if (url.empty()) return std::unexpected(account_error(AccountErrorKind::Validation, kServerUrlEmpty));
  if (!is_secure_server_url(url)) return std::unexpected(account_error(AccountErrorKind::Validation, kMustUseHttps));
  return url;
}

TokenKind token_kind(std::string_view token) {
  const std::string_view trimmed = trim_unicode_whitespace(token);
  if (trimmed.empty()) return TokenKind::none;
  if (trimmed.starts_with(core::kSessionTokenPrefix)) return TokenKind::session;
  return TokenKind::access;
}

AccountErrorKind kind_for_status(std::uint16_t status) {
  using K = AccountErrorKind;
  // Indexed by status - 400.
  static constexpr std::array<K, 30> kTable = [] {
    std::array<K, 30> table{};
    table.fill(K::Server);
    table[0] = K::Validation;
    table[1] = K::NotLoggedIn;
    table[3] = K::Forbidden;
    table[9] = K::EmailTaken;
    table[22] = K::Validation;
    table[29] = K::RateLimited;
    return table;
  }();
  if (status < 400 || status > 429) return K::Server;
  return kTable[status - 400];
}

AccountErrorKind auth_kind_for_status(std::uint16_t status, AccountErrorKind unauthorized_kind) {
  using K = AccountErrorKind;
  if (status == 401) return unauthorized_kind;
  if (status == 403) return unauthorized_kind == K::InvalidCredentials ? K::RegistrationDisabled : K::Forbidden;
  return kind_for_status(status);
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

std::optional<std::string> error_code_from_reply(std::string_view body) {
  const auto reply = parse_json(body);
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto detail = reply->find("detail");
  if (detail == reply->end() || !detail->is_string()) return std::nullopt;
  const std::string& code = detail->get_ref<const std::string&>();
  if (code.empty() || code.size() > 40) return std::nullopt;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  }
  return code;
}

AccountError auth_failure_error(const net::HttpResponse& reply, AccountErrorKind unauthorized_kind) {
  AccountError error =
      account_error(auth_kind_for_status(reply.status, unauthorized_kind), http_status_detail(reply.status));
  if (error.kind == AccountErrorKind::RateLimited) {
    if (auto value = reply.headers.get("Retry-After")) error.retry_after_sec = parse_retry_after(*value);
  }
  error.code = error_code_from_reply(reply.body);
  return error;
}

AccountError no_reply_error(const net::HttpError& error) {
  switch (error.kind) {
    case net::HttpErrorKind::refused_address: return account_error(AccountErrorKind::Validation, kMustUseHttps);
    case net::HttpErrorKind::refused_redirect:
    case net::HttpErrorKind::too_large: return account_error(AccountErrorKind::Server, error.message);
    default: break;
  }
  std::string_view detail = kRequestFailedDetail;
  if (error.is_timeout()) {
    detail = kTimeoutDetail;
  } else if (error.is_connect()) {
    detail = kConnectionFailedDetail;
  }
  return account_error(AccountErrorKind::Network, detail);
}

AccountError request_failed_error(const net::HttpError& error) {
  switch (error.kind) {
    case net::HttpErrorKind::refused_address:
    case net::HttpErrorKind::refused_redirect:
    case net::HttpErrorKind::too_large: return no_reply_error(error);
    default: return account_error(AccountErrorKind::Network, kRequestFailedDetail);
  }
}

std::string http_status_detail(std::uint16_t status) { return fmt::format("HTTP {}", status); }

AccountError account_error(AccountErrorKind kind, std::string_view detail) {
  return AccountError{kind, std::string(detail), std::nullopt, std::nullopt};
}

std::string http_error_text(const net::HttpError& error) {
  if (error.is_timeout()) return std::string(kConnectionTimedOut);
  if (error.is_connect()) return std::string(kUnableToConnect);
  return error.message;
}

std::string unauthorized_message(std::string_view language, std::string_view token) {
  const core::UiLanguage ui = core::ui_language_index(language);
  switch (token_kind(token)) {
    case TokenKind::none: return std::string(localised(kNotSignedInMessages, ui));
    case TokenKind::session: return std::string(localised(kSessionEndedMessages, ui));
    case TokenKind::access: break;
  }
  return std::string(localised(kAccessRefusedMessages, ui));
}

}  // namespace kavro::account
