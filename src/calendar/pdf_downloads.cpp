#include "calendar/pdf_downloads.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "account/conventions.h"
#include "calendar/calendar_relay.h"
#include "calendar/download_file.h"
#include "calendar/generation_requests.h"
#include "common/text.h"
#include "net/http_client.h"
#include "outbox/captures.h"
#include "runtime/runtime.h"

namespace kavro::calendar {
using net::HttpMethod;
using net::HttpRequest;
using net::HttpResult;
using net::HttpClient;

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr std::array kRoles = {"plan"sv, "check"sv, "conditions"sv, "solutions"sv};
constexpr std::size_t kIdPrefixChars = 12;
// The longest file name Linux file systems keep (NAME_MAX), in bytes, with room for ".pdf".
constexpr std::size_t kMaxPdfStemBytes = 255 - 4;

// The length of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Keeps the first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += sequence_length(static_cast<unsigned char>(text[at]));
  return text.substr(0, std::min(at, text.size()));
}

bool ends_with_pdf(std::string_view name) {
  return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".pdf";
}

// A home folder value: set, not empty and valid UTF-8.
std::optional<std::string> home_value(const platform::EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty() || sanitize_utf8(*value) != *value) return std::nullopt;
  return value;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The start of an error reply's text, for a message the page shows.
std::string reply_excerpt(std::string_view body) {
  const std::string text = sanitize_utf8(body);
  const std::string_view cut = first_chars(text, kErrorExcerptChars);
  return cut.size() < text.size() ? std::string(cut) + "…" : std::string(cut);
}

// One GET on a client of its own (its thread also writes the file): the bearer token, no client
// header, the env's limits; a 2xx body goes into `file`.
asio::awaitable<HttpResult> fetch_pdf(const PdfDownloadEnv& env, const core::AppConfig& settings, std::string url,
                                      std::shared_ptr<DownloadFile> file) {
  auto client = HttpClient::create();
  if (!client) co_return std::unexpected(client.error());
  HttpRequest request(HttpMethod::get, std::move(url));
  request.with_timeout(env.timeout);
  if (!settings.auth_token.empty()) request.bearer(settings.auth_token);
  request.max_body_bytes = env.max_bytes;
  request.body_sink = [file](std::string_view piece) { return file->take(piece); };
  auto result = co_await client->send(std::move(request));
  co_return result;
}

// The download's file, to be written in the folder of `rule`.
std::shared_ptr<DownloadFile> download_file(const PdfDownloadEnv& env, HomeRule rule, std::string local_captures_dir,
                                            std::string name, std::string document) {
  auto choose = [lookup = env.env, rule, dir = std::move(local_captures_dir)] {
    return pdf_download_dir(lookup, rule, dir);
  };
  return std::make_shared<DownloadFile>(std::move(choose), std::move(name), std::move(document),
                                        std::string(kPdfSignature), std::string(kNotAPdf));
}

// After a 2xx reply: the file given its name, then handed to the desktop's viewer.
asio::awaitable<std::expected<std::string, std::string>> keep_pdf(PdfDownloadEnv env,
                                                                  std::shared_ptr<DownloadFile> file) {
  auto saved = co_await run_blocking([&file] { return file->keep(); });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // The viewer is the desktop's business: one that cannot be started leaves the saved file.
  if (env.opener) (void)env.opener->open_path(*saved);
  co_return sanitize_utf8(saved->string());
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  const std::string text = sanitize_utf8(name);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = std::min(sequence_length(lead), text.size() - i);
    const bool c1_control = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    const bool replaced = lead < 0x20 || lead == 0x7F || c1_control ||
                          (length == 1 && std::string_view("\"*/:<>?\\|").find(text[i]) != std::string_view::npos);
    if (replaced) {
      out.push_back('_');
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string pdf_download_name(const std::optional<std::string>& name, std::string_view fallback) {
  const std::string cleaned = sanitize_file_name(name.value_or(""));
  std::string_view view = trim_unicode_whitespace(cleaned);
  while (view.starts_with('.')) view.remove_prefix(1);
  // 120 characters of three or four bytes each would be a name no file system takes.
  view = first_utf8_bytes(first_chars(trim_unicode_whitespace(view), kMaxPdfNameChars), kMaxPdfStemBytes);
  std::string out = view.empty() ? std::string(fallback) : std::string(view);
  if (!ends_with_pdf(out)) out += ".pdf";
  return out;
}

std::expected<fs::path, std::string> pdf_download_dir(const platform::EnvLookup& env, HomeRule rule,
                                                      std::string_view local_captures_dir) {
  std::optional<std::string> home = home_value(env, "HOME");
  if (!home && rule == HomeRule::home_or_userprofile) home = home_value(env, "USERPROFILE");

  std::optional<fs::path> folder;
  if (home) {
    if (auto xdg = platform::xdg_download_dir(env); xdg && is_folder(*xdg)) {
      folder = *xdg;
    } else if (const fs::path downloads = fs::path(*home) / "Downloads"; is_folder(downloads)) {
      folder = downloads;
    }
  }
  if (!folder) {
    auto captures = outbox::current_captures_dir(local_captures_dir);
    if (!captures) return std::unexpected(captures.error());
    folder = *captures;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(ec.message());
  return *folder;
}

asio::awaitable<std::expected<std::string, std::string>> generation_download_pdf(PdfDownloadEnv env,
                                                                                 std::string generation_id,
                                                                                 std::string role,
                                                                                 std::optional<std::string> filename) {
  if (!is_safe_id(generation_id)) co_return refusal(kBlockedGenerationId);
  bool known_role = false;
  for (auto r : kRoles) known_role = known_role || role == r;
  if (!known_role) co_return refusal(kUnknownFileRole);
  const core::AppConfig settings = env.settings();
  const std::string base = account::normalize_server_url(settings.server_url);
  if (base.empty()) co_return refusal(kNoServer);

  const std::string fallback =
      fmt::format("kavro_{}_{}", role, std::string_view(generation_id).substr(0, kIdPrefixChars));
  auto file = download_file(env, HomeRule::home_or_userprofile, settings.local_captures_dir,
                            pdf_download_name(filename, fallback), fmt::format("generation/{}/{}", generation_id, role));
  auto reply = co_await fetch_pdf(env, settings,
                                  fmt::format("{}/api/v1/generations/{}/files/{}.pdf", base, generation_id, role), file);
  if (!reply) co_return std::unexpected(account::http_error_text(reply.error()));
  if (reply->status < 200 || reply->status > 299) co_return std::unexpected(fmt::format("HTTP {}", reply->status));
  auto kept = co_await keep_pdf(std::move(env), std::move(file));
  co_return kept;
}

asio::awaitable<std::expected<std::string, std::string>> download_conspect_pdf(PdfDownloadEnv env,
                                                                               std::string lesson_id,
                                                                               std::optional<std::string> variant) {
  if (!is_safe_id(lesson_id)) co_return refusal(kBlockedLessonId);
  const std::string chosen = variant.value_or("");
  if (!chosen.empty() && chosen != "main" && chosen != "study") co_return refusal(kUnknownConspectVariant);
  const bool study = chosen == "study";
  const core::AppConfig settings = env.settings();
  const std::string base = account::normalize_server_url(settings.server_url);
  if (base.empty()) co_return refusal(kNoServer);

  const std::string name =
      fmt::format("conspect_{}{}.pdf", std::string_view(lesson_id).substr(0, kIdPrefixChars), study ? "_study" : "");
  auto file = download_file(env, HomeRule::home_only, settings.local_captures_dir, name,
                            fmt::format("lesson-notes/{}/{}", lesson_id, study ? "study" : "main"));
  auto reply = co_await fetch_pdf(
      env, settings, fmt::format("{}/api/v1/sessions/{}/conspect.pdf{}", base, lesson_id, study ? "?variant=study" : ""),
      file);
  if (!reply) co_return std::unexpected(account::http_error_text(reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(fmt::format("HTTP {}: {}", reply->status, reply_excerpt(reply->body)));
  }
  auto kept = co_await keep_pdf(std::move(env), std::move(file));
  co_return kept;
}

}  // namespace kavro::calendar
