#pragma once
// The account records that the stored login exchanges with the account flows: the server's login
// reply, what the pages receive after a sign-in, and the error of every account command. The
// account area reads and writes their JSON forms; they live here because the settings store,
// below the account area, records a sign-in and a sign-out with them.
#include <cstdint>
#include <optional>
#include <string>

namespace kavro::core {

struct AuthTutor {
  std::string id;
  std::string name;
  std::optional<std::string> email;
};

// The success reply of the auth actions ("login", "register", "password").
struct AuthSession {
  std::string token;
  std::string expires_at;  // expiresAt: passed on as the server wrote it
  AuthTutor tutor;
};

// What the pages receive after a sign-in, registration or password change.
struct AccountInfo {
  std::string tutor_id;    // tutorId
  std::string name;
  std::string email;       // "" when the server sent none
  std::string expires_at;  // expiresAt

  bool operator==(const AccountInfo&) const = default;
};

// In this order; the JSON "kind" is the snake_case name.
enum class AccountErrorKind : std::uint8_t {
  Network,
  InvalidCredentials,
  EmailTaken,
  Validation,
  RateLimited,
  RegistrationDisabled,
  NotLoggedIn,
  Forbidden,
  LessonActive,
  PendingOtherAccount,
  Server,
};

struct AccountError {
  AccountErrorKind kind = AccountErrorKind::Server;
  std::string detail;
  std::optional<std::uint64_t> retry_after_sec;  // retryAfterSec
  std::optional<std::string> code;

  bool operator==(const AccountError&) const = default;
};

}  // namespace kavro::core
