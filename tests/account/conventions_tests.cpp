// The request conventions as tables: status mappings, Retry-After and error codes, addresses,
// token kinds, path segments and the user texts.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/conventions.h"
#include "account/records.h"

namespace kavro::account {
namespace {

using K = AccountErrorKind;

// Table-driven checks of the helpers in conventions.h: status-to-kind mappings, Retry-After
// parsing, error codes taken from reply bodies, token kinds, address normalisation and validation,
// path-segment encoding, user texts and the client header. Each row pairs one input with its
// expected output. Each failure message streams the input, so a broken row names itself. name()
// compares kinds through account_error_kind_name, so a mismatch prints readable names rather than
// enum numbers.
std::string name(K kind) { return std::string(account_error_kind_name(kind)); }

// Only 400, 401, 403, 409, 422 and 429 get their own kinds here. Every other row, from 0 up to
// 65535, including 404 and the redirect and informational codes, maps to Server.
TEST(StatusTables, CommonMapping) {
  const std::vector<std::pair<std::uint16_t, K>> rows = {
      {400, K::Validation}, {401, K::NotLoggedIn}, {402, K::Server},     {403, K::Forbidden},
      {404, K::Server},     {405, K::Server},      {409, K::EmailTaken}, {410, K::Server},
      {422, K::Validation}, {428, K::Server},      {429, K::RateLimited}, {430, K::Server},
      {399, K::Server},     {302, K::Server},      {100, K::Server},     {500, K::Server},
      {503, K::Server},     {0, K::Server},        {65535, K::Server},
  };
  for (const auto& [status, kind] : rows) EXPECT_EQ(name(kind_for_status(status)), name(kind)) << status;
}

// auth_kind_for_status takes the kind a 401 should become. The table also shows that 403 becomes
// RegistrationDisabled when the caller passes InvalidCredentials and Forbidden otherwise. Every
// other status matches the common mapping.
TEST(StatusTables, AuthActionsDependOnTheCallersUnauthorizedKind) {
  struct Row {
    std::uint16_t status;
    K sign_in;          // 401 means invalid credentials
    K password_change;  // 401 means not signed in
  };
  const std::vector<Row> rows = {
      {400, K::Validation, K::Validation},
      {401, K::InvalidCredentials, K::NotLoggedIn},
      {402, K::Server, K::Server},
      {403, K::RegistrationDisabled, K::Forbidden},
      {404, K::Server, K::Server},
      {409, K::EmailTaken, K::EmailTaken},
      {422, K::Validation, K::Validation},
      {429, K::RateLimited, K::RateLimited},
      {500, K::Server, K::Server},
      {503, K::Server, K::Server},
      {301, K::Server, K::Server},
      {101, K::Server, K::Server},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(name(auth_kind_for_status(row.status, K::InvalidCredentials)), name(row.sign_in)) << row.status;
    EXPECT_EQ(name(auth_kind_for_status(row.status, K::NotLoggedIn)), name(row.password_change)) << row.status;
  }
}

// Accepted input is one optional leading plus and decimal digits, with spaces or tabs around them.
// HTTP dates, a minus sign, a doubled or detached plus, inner spaces, units and fractions all give
// nullopt. Example: 18446744073709551615 is the uint64 maximum and parses, while adding one
// overflows and is refused.
TEST(RetryAfter, OnlyPlainSecondsCount) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> rows = {
      {"30", 30},
      {" 30 ", 30},
      {"\t30\t", 30},
      {"+30", 30},
      {" +30", 30},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"+ 3", std::nullopt},
      {"3 0", std::nullopt},
      {"30s", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"3\x01", std::nullopt},
      {"30\xC2\xA0", std::nullopt},
      {"1.5", std::nullopt},
  };
  // The brackets in the message make empty and whitespace-only inputs visible.
  for (const auto& [value, seconds] : rows) EXPECT_EQ(parse_retry_after(value), seconds) << "[" << value << "]";
}

// A code is taken only from the string detail member of a top-level JSON object, made of lowercase
// letters, digits and underscores, at most 40 characters long. Uppercase, spaces, hyphens, an
// empty detail, a non-string detail, another shape of body, or text after the object all give
// nullopt.
TEST(ErrorCode, OnlyShortSnakeCaseDetails) {
  // Exactly at the length limit; the next row adds one character to go over it.
  const std::string forty(40, 'a');
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"detail":"email_taken"})", "email_taken"},
      {R"({"detail":"invite_2_used","other":1})", "invite_2_used"},
      {R"({"detail":")" + forty + R"("})", forty},
      {R"({"detail":")" + forty + R"(a"})", std::nullopt},
      {R"({"detail":"Email_taken"})", std::nullopt},
      {R"({"detail":"email taken"})", std::nullopt},
      {R"({"detail":"email-taken"})", std::nullopt},
      {R"({"detail":""})", std::nullopt},
      {R"({"detail":42})", std::nullopt},
      {R"({"detail":null})", std::nullopt},
      {R"({"error":"email_taken"})", std::nullopt},
      {R"(["email_taken"])", std::nullopt},
      {R"("email_taken")", std::nullopt},
      {"email_taken", std::nullopt},
      {"", std::nullopt},
      {R"({"detail":"email_taken"} trailing)", std::nullopt},
  };
  for (const auto& [body, code] : rows) EXPECT_EQ(error_code_from_reply(body), code) << body;
}

// The kind is decided by prefix after trimming. A blank token is none, a token starting with
// lowercase kvs1_ is session, and everything else is access, including bare kvs1, an uppercase
// prefix, or kvs1_ appearing later in the text.
TEST(TokenKinds, PrefixDecides) {
  const std::vector<std::pair<std::string, TokenKind>> rows = {
      {"", TokenKind::none},
      {" \t\n", TokenKind::none},
      {"kvs1_", TokenKind::session},
      {"kvs1_abc", TokenKind::session},
      {"  kvs1_abc  ", TokenKind::session},
      {"kvs1", TokenKind::access},
      {"abcd", TokenKind::access},
      {"KVS1_abc", TokenKind::access},
      {"x kvs1_abc", TokenKind::access},
      {"legacy-access-token", TokenKind::access},
  };
  for (const auto& [token, kind] : rows) EXPECT_EQ(token_kind(token), kind) << "[" << token << "]";
}

// Whitespace, including the non-ASCII spaces in these rows, and trailing slashes are stripped
// alternately until neither remains. An address of only slashes and spaces becomes empty, while an
// inner path such as /api is kept.
TEST(ServerAddresses, Normalised) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  https://kavro.app///  ", "https://kavro.app"},
      {"https://kavro.app/api/", "https://kavro.app/api"},
      {"\u00a0https://kavro.app\u3000", "https://kavro.app"},
      {"  ///  ", ""},
      {" / // ", ""},
      {"https://a.example /", "https://a.example"},
      {"https://a.example/\u00a0/ ", "https://a.example"},
      {"", ""},
      {"https://kavro.app", "https://kavro.app"},
  };
  for (const auto& [given, normalised] : rows) EXPECT_EQ(normalize_server_url(given), normalised) << given;
}

TEST(ServerAddresses, PasswordChangeTakesTheStoredAddressElseASecureOne) {
  struct Row {
    std::string stored;
    std::string given;
    std::optional<std::string> chosen;  // nothing: refused
  };
  const std::vector<Row> rows = {
      {"https://stored.example/", "http://plain.example", "https://stored.example"},
      {"http://127.0.0.1:9/", "https://other.example", "http://127.0.0.1:9"},
      {"http://plain.example/", "https://other.example", std::nullopt},
      {"", "https://kavro.app/", "https://kavro.app"},
      {"", "http://localhost:8080", "http://localhost:8080"},
      {"", "http://localhost", "http://localhost"},
      {"", "http://[::1]/api", "http://[::1]/api"},
      {"", "http://127.0.0.1", "http://127.0.0.1"},
      {"", " http://127.0.0.1:9/ ", "http://127.0.0.1:9"},
      {"", "http://localhostx", std::nullopt},
      {"", "http://localhost.evil.example", std::nullopt},
      {"", "http://127.0.0.1.evil.example", std::nullopt},
      {"", "http://kavro.app", std::nullopt},
      {"", "HTTPS://kavro.app", std::nullopt},
      {"", "ftp://kavro.app", std::nullopt},
      {"", "", std::nullopt},
      {"  /  ", " ", std::nullopt},
  };
  for (const auto& row : rows) {
    auto chosen = validate_server_url(row.stored, row.given);
    if (row.chosen) {
      ASSERT_TRUE(chosen.has_value()) << row.given;
      EXPECT_EQ(*chosen, *row.chosen);
    } else {
      ASSERT_FALSE(chosen.has_value()) << row.given;
      // An empty address is refused with kMustUseHttps here too, unlike require_secure_server_url
      // below, which has its own empty-address text.
      EXPECT_EQ(chosen.error(), account_error(K::Validation, kMustUseHttps)) << row.given;
    }
  }
}

// The same scheme rule without a stored address, except that an address that normalises to empty
// gets kServerUrlEmpty. A bare host with no scheme counts as insecure.
TEST(ServerAddresses, SignInAddressesMustBeSecureAndNotEmpty) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> rows = {
      {"https://kavro.app", std::nullopt},
      {"http://localhost:3000/", std::nullopt},
      {"http://127.0.0.1:3000", std::nullopt},
      {" //", kServerUrlEmpty},
      {"", kServerUrlEmpty},
      {"http://kavro.app", kMustUseHttps},
      {"HTTP://127.0.0.1:3000", kMustUseHttps},
      {"kavro.app", kMustUseHttps},
  };
  for (const auto& [given, refusal] : rows) {
    auto url = require_secure_server_url(given);
    if (!refusal) {
      EXPECT_TRUE(url.has_value()) << given;
    } else {
      ASSERT_FALSE(url.has_value()) << given;
      EXPECT_EQ(url.error(), account_error(K::Validation, *refusal)) << given;
    }
  }
}

// Unreserved characters stay as they are and everything else is percent-encoded, so slashes, query
// and fragment marks stay inside one segment. Dot-only identifiers are encoded as well, so . and
// .. never reach the path as literal dots.
TEST(PathSegments, IdentifiersStayOneSegment) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"login", "login"},
      {"logout-all", "logout-all"},
      {"a1-B2_c3.d~", "a1-B2_c3.d~"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"sp ace%", "sp%20ace%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [id, segment] : rows) EXPECT_EQ(net::encode_path_segment(id), segment) << id;
}

// The text is chosen by language and by token kind (blank, session or access). An unknown or empty
// language gets the same text as ru, and a whitespace-only token counts as blank.
TEST(UserTexts, UnauthorizedMessageByLanguageAndTokenKind) {
  EXPECT_EQ(unauthorized_message("en", ""), "You are not signed in (401). Sign in or register: Settings \u2192 Server.");
  EXPECT_EQ(unauthorized_message("es", "kvs1_abc"),
            "Su sesi\u00f3n expir\u00f3 o fue cerrada (401). Inicie sesi\u00f3n de nuevo: Ajustes \u2192 Servidor.");
  EXPECT_EQ(unauthorized_message("pt-BR", "abc"),
            "O servidor recusou o token de acesso (401): ele \u00e9 inv\u00e1lido, foi substitu\u00eddo ou revogado. "
            "Entre com e-mail e senha: Configura\u00e7\u00f5es \u2192 Servidor.");
  const std::string russian_session = unauthorized_message("ru", "kvs1_x");
  EXPECT_EQ(unauthorized_message("de", "kvs1_x"), russian_session);
  EXPECT_EQ(unauthorized_message("", "kvs1_x"), russian_session);
  // Pins the fallback language by checking the opening word of the text rather than the whole
  // text.
  EXPECT_EQ(russian_session.rfind("\u0421\u0435\u0441\u0441\u0438\u044f", 0), 0u);
  // Every language has its own text for each kind.
  for (const std::string token : {"", "kvs1_abc", "abc"}) {
    std::vector<std::string> texts;
    for (const std::string language : {"en", "es", "pt-BR", "ru"}) texts.push_back(unauthorized_message(language, token));
    // Sorting then unique: if any two languages shared a text, unique would shrink the range and
    // its end would differ from texts.end().
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << token;
  }
  EXPECT_EQ(unauthorized_message("en", "  "), unauthorized_message("en", ""));
}

// http_error_text gives fixed texts for timeouts and for connect and TLS failures, and passes the
// client's message through for other errors. no_reply_error maps the same kinds to short Network
// details, putting cancelled together with other.
TEST(UserTexts, FailedExchanges) {
  EXPECT_EQ(http_error_text(net::HttpError{net::HttpErrorKind::timeout, "Operation timed out after 5000 ms", 28}),
            "Connection timed out");
  EXPECT_EQ(http_error_text(net::HttpError{net::HttpErrorKind::connect, "Failed to connect", 7}), "Unable to connect to server");
  EXPECT_EQ(http_error_text(net::HttpError{net::HttpErrorKind::tls, "SSL certificate problem", 60}), "Unable to connect to server");
  EXPECT_EQ(http_error_text(net::HttpError{net::HttpErrorKind::other, "Empty reply from server", 52}), "Empty reply from server");

  EXPECT_EQ(no_reply_error(net::HttpError{net::HttpErrorKind::timeout, "", 28}), account_error(K::Network, "timeout"));
  EXPECT_EQ(no_reply_error(net::HttpError{net::HttpErrorKind::connect, "", 7}), account_error(K::Network, "connection failed"));
  EXPECT_EQ(no_reply_error(net::HttpError{net::HttpErrorKind::tls, "", 60}), account_error(K::Network, "connection failed"));
  EXPECT_EQ(no_reply_error(net::HttpError{net::HttpErrorKind::other, "", 18}), account_error(K::Network, "request failed"));
  EXPECT_EQ(no_reply_error(net::HttpError{net::HttpErrorKind::cancelled, "", 0}), account_error(K::Network, "request failed"));
}

TEST(ClientHeader, NamesVersionAndThisPlatform) {
  // The expected value is fixed for this build and platform, so the test changes whenever either
  // changes.
  EXPECT_EQ(client_header_value(), "0.1.11 linux");
  net::HttpRequest request(net::HttpMethod::get, "https://kavro.app/api/v1/appointments");
  with_client_header(request);
  EXPECT_EQ(request.headers.get("x-kavro-client"), "0.1.11 linux");
}

}  // namespace
}  // namespace kavro::account
