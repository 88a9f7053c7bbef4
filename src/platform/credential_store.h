#pragma once
// The operating system's store for the one secret the program keeps: the login token.
//
// `CredentialStore` is the interface the settings store talks to; `OsCredentialStore` is the
// Secret Service implementation (libsecret, usually gnome-keyring or KWallet behind it). Every
// operation opens the entry afresh, so the object holds no connection and may be shared. The calls
// block until the service answers; any thread.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored secret exactly as stored; nothing when there is no entry or the secret is blank.
  virtual std::expected<std::optional<std::string>, std::string> get() = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, std::string> set(std::string_view secret) = 0;
  // Removes the entry; a missing entry counts as removed. (The natural name, delete, is taken.)
  virtual std::expected<void, std::string> remove() = 0;
  // The store's display name for messages.
  virtual std::string name() const = 0;
};

// The entry's attributes: the service is the application identifier (kAppIdentifier).
inline constexpr std::string_view kCredentialUser = "auth_token";
inline constexpr std::string_view kSecretServiceName = "Secret Service";

class OsCredentialStore final : public CredentialStore {
 public:
  // The default names the program's own entry; tests pass a service of their own so that parallel
  // runs never share an entry.
  OsCredentialStore();
  OsCredentialStore(std::string service, std::string user);

  std::expected<std::optional<std::string>, std::string> get() override;
  std::expected<void, std::string> set(std::string_view secret) override;
  std::expected<void, std::string> remove() override;
  std::string name() const override;

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

 private:
  std::string service_;
  std::string user_;
};

}  // namespace kavro::platform
