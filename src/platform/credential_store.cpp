#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include "common/text.h"
#include "platform/folders.h"
#include "platform/gobject_ptr.h"

namespace kavro::platform {
namespace {

// Entries are matched by service and user alone (not by schema name), so the entry written by
// another Secret Service client under the same two attributes is the same entry.
const SecretSchema* login_schema() {
  static const SecretSchema schema = {
      "app.kavro.marlune.Login",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

// A secret the Secret Service handed over; secret_password_free wipes it before freeing it.
using SecretText = GOwned<gchar, &secret_password_free>;

}  // namespace

OsCredentialStore::OsCredentialStore() : OsCredentialStore(kAppIdentifier, std::string(kCredentialUser)) {}

OsCredentialStore::OsCredentialStore(std::string service, std::string user)
    : service_(std::move(service)), user_(std::move(user)) {}

std::expected<std::optional<std::string>, std::string> OsCredentialStore::get() {
  GError* error = nullptr;
  const SecretText secret(secret_password_lookup_sync(login_schema(), nullptr, &error, "service", service_.c_str(),
                                                     "user", user_.c_str(), nullptr));
  if (error != nullptr) return std::unexpected(take_error_message(error, "Secret Service lookup failed"));
  if (!secret) return std::optional<std::string>{};
  std::string value(secret.get());
  if (trim_unicode_whitespace(value).empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> OsCredentialStore::set(std::string_view secret) {
  const std::string value(secret);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(login_schema(), SECRET_COLLECTION_DEFAULT, "Kavro login",
                                                     value.c_str(), nullptr, &error, "service", service_.c_str(),
                                                     "user", user_.c_str(), nullptr);
  if (error != nullptr || !stored) {
    return std::unexpected(take_error_message(error, "Secret Service refused the login"));
  }
  return {};
}

std::expected<void, std::string> OsCredentialStore::remove() {
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(login_schema(), nullptr, &error, "service", service_.c_str(), "user", user_.c_str(),
                             nullptr);
  if (error != nullptr) return std::unexpected(take_error_message(error, "Secret Service removal failed"));
  return {};
}

std::string OsCredentialStore::name() const { return std::string(kSecretServiceName); }

}  // namespace kavro::platform
