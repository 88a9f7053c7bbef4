// The embedded page tables and the serving rules, without WebKit.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app_config.h"
#include "shell/asset_server.h"
#include "shell/embedded_assets.h"

namespace kavro::shell_testing {
// The table built from the test pages directory; the AssetTable tests here read it, while
// embedded_ui_assets() holds the program's own pages.
const kavro::shell::AssetTable& test_pages();
}

namespace {

using namespace kavro::shell;
using kavro::shell_testing::test_pages;

// Reads the whole file as bytes, with no newline translation, so it can be compared with
// decompressed table contents byte for byte.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a policy hash source for the given text: SHA-256 of the raw bytes, encoded in the
// standard base64 alphabet with padding, and wrapped as 'sha256-...' with its single quotes. This
// is the form the table hashes and the policy strings are compared in.
std::string sha256_source(const std::string& bytes) {
  // sodium_init returns 0 on the first success and 1 when it is already initialised, so both pass
  // and only a failure (-1) is reported; this helper is called many times.
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The encoded-length macro counts the terminating NUL, so the buffer holds 44 characters for the
  // 32 digest bytes plus that NUL, and std::string stops at the NUL.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// The text between the first "<script>" and the following "</script>".
std::string first_inline_script(const std::string& html) {
  // Adding 8 skips the eight characters of the opening tag; the search for the closing tag starts
  // from there.
  const auto start = html.find("<script>") + 8;
  return html.substr(start, html.find("</script>", start) - start);
}

// Decompressed and served bodies are byte vectors; this turns them into a string for comparison
// with read_file.
std::string text_of(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

const std::filesystem::path kPages = KAVRO_TEST_PAGES_DIR;
const std::filesystem::path kUi = KAVRO_UI_DIR;

// find_file is an exact lookup of the stored path, and decompress must give back each source file
// unchanged.
TEST(AssetTable, EveryFileIsFoundAndDecompressesToItsSource) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "index.html"}, {"/corner.html", "corner.html"}, {"/about.html", "about.html"},
      {"/sub/index.html", "sub/index.html"}, {"/style.css", "style.css"},
      {"/notes.txt", "notes.txt"}, {"/probe.js", "probe.js"}};
  // The size check makes the list below complete: all seven paths are found and the table holds no
  // eighth file.
  ASSERT_EQ(test_pages().files.size(), files.size());
  for (const auto& [path, source] : files) {
    const AssetFile* file = find_file(test_pages(), path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->path, path);
    auto bytes = decompress(*file);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(text_of(*bytes), read_file(kPages / source)) << path;
  }
  // Unlike serve_request, find_file does no normalising: it adds no leading slash, folds no case
  // and guesses no index or extension, so each of these misses.
  for (const char* missing : {"/", "", "index.html", "/INDEX.HTML", "/index.htm", "/sub", "/nope.js"}) {
    EXPECT_EQ(find_file(test_pages(), missing), nullptr) << missing;
  }
}

// Script files are hashed once for the whole table; inline scripts are hashed per page, in the
// order they appear.
TEST(AssetTable, HashesScriptFilesAndEachPagesInlineScripts) {
  ASSERT_EQ(test_pages().script_hashes.size(), 1u);
  EXPECT_EQ(test_pages().script_hashes[0].text, sha256_source(read_file(kPages / "probe.js")));
  // The length adds up as 8 characters for 'sha256-, 44 for the encoded digest and 1 for the
  // closing quote: 53 in all.
  EXPECT_EQ(test_pages().script_hashes[0].text.size(), 53u);

  const std::string main_inline = sha256_source("window.hashedInlineRan = true;");
  // Both pages carry the same inline script, so each has exactly one hash, and it is the hash of
  // that same text.
  for (const char* page : {"/index.html", "/corner.html"}) {
    const auto hashes = page_inline_hashes(test_pages(), page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0].text, main_inline);
    EXPECT_EQ(hashes[0].kind, HashKind::script);
  }
  // Scripts with a src, and scripts inside comments, are not inline scripts; attribute quoting and
  // tag case do not hide one.
  const auto sub = page_inline_hashes(test_pages(), "/sub/index.html");
  // The order follows the page: the first inline script's hash comes before the second's.
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0].text, sha256_source("window.subInline = 1;"));
  EXPECT_EQ(sub[1].text, sha256_source("window.secondInline = 2;"));
  // A page without inline scripts and a non-HTML file both give an empty list.
  EXPECT_TRUE(page_inline_hashes(test_pages(), "/about.html").empty());
  EXPECT_TRUE(page_inline_hashes(test_pages(), "/style.css").empty());
}

// Traced from the cases: one leading slash is dropped, an empty path or the root becomes
// index.html, and one trailing slash is dropped, so "/calendar//" keeps one. Escapes are decoded
// only after that, which is why an escaped slash survives as a leading slash. Malformed escapes
// stay as written, and each byte that is not valid UTF-8 becomes one three-byte replacement
// character.
TEST(AssetServer, NormalisesRequestPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/calendar/", "calendar"},
      {"/calendar//", "calendar/"},
      {"//x", "/x"},
      {"/a%20b", "a b"},
      {"/KaTeX%5FMain", "KaTeX_Main"},
      {"/%2Findex.html", "/index.html"},
      {"/%zz%4", "%zz%4"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/bad%C3", "bad\xEF\xBF\xBD"},
      {"/%FF%FE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(normalize_request_path(request), expected) << request;
  }
}

// serve_request finds the exact file, a .html file of that name, or an index.html inside it as a
// directory. Otherwise it serves the main page, and a path that climbs with .. lands on the main
// page too.
TEST(AssetServer, UnknownPathsFallBackToTheMainPage) {
  const auto policy = content_security_policy();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/calendar", "/index.html"},
      {"/calendar.html", "/index.html"},
      {"/calendar/index.html", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/corner.html", "/corner.html"},
      {"/%63orner.html", "/corner.html"},
      {"/style.css", "/style.css"},
  };
  for (const auto& [request, served_path] : cases) {
    auto served = serve_request(test_pages(), policy, request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_EQ(served->path, served_path) << request;
    // Only HTML responses carry a content security policy; other files get none.
    EXPECT_EQ(served->policy.has_value(), served_path.ends_with(".html")) << request;
  }
  // The fallback serves the main page's own bytes under text/html.
  auto main = serve_request(test_pages(), policy, "/nowhere");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(text_of(main->body), read_file(kPages / "index.html"));
  EXPECT_EQ(main->content_type, "text/html");
}

// The checks at the end show the order. A known leading signature wins over the extension: an HTML
// start after a byte-order mark and a space beats .txt. Extensions match only in exact case, a dot
// in a directory name is not an extension, and anything unmatched is application/octet-stream.
TEST(AssetServer, ChoosesTheContentTypeBySignatureThenExtension) {
  const auto policy = content_security_policy();
  struct Case {
    const AssetTable& table;
    std::string path;
    std::string type;
  };
  const std::vector<Case> cases = {
      {embedded_ui_assets(), "/vendor/katex/fonts/KaTeX_Main-Regular.woff2", "application/font-woff"},
      {embedded_ui_assets(), "/vendor/katex/fonts/KaTeX_Main-Regular.woff", "application/font-woff"},
      {embedded_ui_assets(), "/vendor/katex/fonts/KaTeX_Main-Regular.ttf", "application/font-sfnt"},
      {embedded_ui_assets(), "/vendor/onest/onest-cyrillic-500-normal.woff2", "application/font-woff"},
      {embedded_ui_assets(), "/vendor/katex/katex.min.css", "text/css"},
      {embedded_ui_assets(), "/vendor/katex/katex.min.js", "text/javascript"},
      {embedded_ui_assets(), "/vendor/mathlive/mathlive.min.js", "text/javascript"},
      {embedded_ui_assets(), "/vendor/mathlive/LICENSE.txt", "text/plain"},
      {embedded_ui_assets(), "/vendor/onest/LICENSE", "application/octet-stream"},
      {embedded_ui_assets(), "/fonts.css", "text/css"},
      {embedded_ui_assets(), "/corner.html", "text/html"},
      {test_pages(), "/notes.txt", "text/plain"},
      {test_pages(), "/probe.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    auto served = serve_request(c.table, policy, c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->path, c.path);
    EXPECT_EQ(served->content_type, c.type) << c.path;
    // A policy may be present only on paths ending in .html.
    EXPECT_FALSE(served->policy.has_value() && !c.path.ends_with(".html")) << c.path;
  }
  auto bytes = [](std::string_view s) {
    return std::vector<unsigned char>(s.begin(), s.end());
  };
  EXPECT_EQ(content_type_for(bytes("OTTO\x01"), "/x.bin"), "application/font-sfnt");
  // A std::string with an explicit length keeps the leading NUL bytes that a plain literal would
  // cut off.
  EXPECT_EQ(content_type_for(bytes(std::string("\x00\x01\x00\x00", 4)), "/x"), "application/font-sfnt");
  EXPECT_EQ(content_type_for(bytes("\xEF\xBB\xBF <!DOCTYPE html>\n<p>"), "/page.txt"), "text/html");
  EXPECT_EQ(content_type_for(bytes("<html>"), "/x"), "text/html");
  EXPECT_EQ(content_type_for(bytes("body{}"), "/x.CSS"), "application/octet-stream");
  EXPECT_EQ(content_type_for(bytes(""), "/dir.v2/file"), "application/octet-stream");
}

TEST(AssetServer, PercentEscapesFindTheSameFile) {
  const auto policy = content_security_policy();
  // The escaped underscore is decoded before lookup, so both requests reach the same file, and the
  // served path reports the decoded form.
  auto plain = serve_request(embedded_ui_assets(), policy, "/vendor/katex/fonts/KaTeX_AMS-Regular.woff2");
  auto escaped = serve_request(embedded_ui_assets(), policy, "/vendor/katex/fonts/KaTeX%5FAMS-Regular.woff2");
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->path, "/vendor/katex/fonts/KaTeX_AMS-Regular.woff2");
  EXPECT_EQ(escaped->body, plain->body);
}

// The expected policy is rebuilt here from the embedded table itself. Its script-src starts with
// 'self', lists the hash of every .js file sorted by path, then adds the hash of the page's first
// inline script; the other directives are fixed text.
TEST(AssetServer, CompletesThePolicyOfTheProgramsPages) {
  // Every script file of the table, in path order, then the page's own inline script.
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& file : embedded_ui_assets().files) {
    if (!file.path.ends_with(".js")) continue;
    auto bytes = decompress(file);
    ASSERT_TRUE(bytes.has_value());
    scripts.emplace_back(std::string(file.path), sha256_source(text_of(*bytes)));
  }
  // Pairs sort by path first, which matches the order the policy lists the script-file hashes in.
  std::sort(scripts.begin(), scripts.end());
  // The two vendored library files on disk are hashed and compared with the embedded copies, so an
  // embedded copy that differs fails saw_katex or saw_mathlive.
  const std::string katex = sha256_source(read_file(kUi / "node_modules/katex/dist/katex.min.js"));
  const std::string mathlive = sha256_source(read_file(kUi / "node_modules/mathlive/mathlive.min.js"));
  std::string script_src = "script-src 'self'";
  bool saw_katex = false;
  bool saw_mathlive = false;
  for (const auto& [path, hash] : scripts) {
    script_src += " " + hash;
    saw_katex |= path == "/vendor/katex/katex.min.js" && hash == katex;
    saw_mathlive |= path == "/vendor/mathlive/mathlive.min.js" && hash == mathlive;
  }
  EXPECT_TRUE(saw_katex);
  EXPECT_TRUE(saw_mathlive);

  const std::string theme = first_inline_script(read_file(kUi / "index.html"));
  // One expected string serves both pages, so their theme scripts must be identical.
  ASSERT_EQ(theme, first_inline_script(read_file(kUi / "corner.html")));
  const std::string expected =
      "default-src 'self' kavro: kavro://localhost; style-src 'self' 'unsafe-inline'; " + script_src +
      " " + sha256_source(theme) +
      "; img-src 'self' data:; font-src 'self' data:; connect-src 'self' kavro: kavro://localhost; "
      "frame-src https://account.kavro.app";
  const auto policy = content_security_policy();
  for (const char* page : {"/index.html", "/corner.html"}) {
    auto served = serve_request(embedded_ui_assets(), policy, page);
    ASSERT_TRUE(served.has_value());
    ASSERT_TRUE(served->policy.has_value());
    EXPECT_EQ(*served->policy, expected) << page;
    EXPECT_EQ(text_of(served->body), read_file(kUi / std::string(page).substr(1)));
  }
  // The root request falls back to index.html and so gets the same completed policy.
  auto root = serve_request(embedded_ui_assets(), policy, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->policy, expected);
  // A page with no inline script gets the script-file hashes alone.
  const std::string about = complete_policy(test_pages(), policy, "/about.html");
  EXPECT_NE(about.find("; script-src 'self' " + sha256_source(read_file(kPages / "probe.js")) + "; img-src"),
            std::string::npos)
      << about;
}

// Only the labels main and corner are granted, and only for listen and unlisten. Any other
// command, an empty command, or an unknown or empty label is refused.
TEST(PagePermissions, OnlyTheTwoWindowsMaySubscribe) {
  for (const char* label : {"main", "corner"}) {
    EXPECT_TRUE(builtin_command_granted(label, "listen"));
    EXPECT_TRUE(builtin_command_granted(label, "unlisten"));
    for (const char* refused : {"emit", "plugin:window|show", "plugin:updater|check", "get_settings", ""}) {
      EXPECT_FALSE(builtin_command_granted(label, refused)) << label << " " << refused;
    }
  }
  EXPECT_FALSE(builtin_command_granted("other", "listen"));
  EXPECT_FALSE(builtin_command_granted("", "unlisten"));
}

// A capture is granted only when all of these hold: the main window, a page URI on the app's own
// localhost origin, and a request for audio with neither video nor display. An empty request,
// another origin, a host that only starts with localhost, an empty URI or the corner window is
// refused.
TEST(PagePermissions, OnlyTheMainPageCapturesAndOnlyAudio) {
  const CaptureRequest audio{.audio = true};
  struct Case {
    const char* label;
    const char* uri;
    CaptureRequest request;
    bool granted;
  };
  const Case cases[] = {
      {"main", "kavro://localhost/index.html", audio, true},
      {"main", "kavro://localhost/index.html", {.audio = true, .video = true}, false},
      {"main", "kavro://localhost/index.html", {.video = true}, false},
      {"main", "kavro://localhost/index.html", {.audio = true, .display = true}, false},
      {"main", "kavro://localhost/index.html", {}, false},
      {"corner", "kavro://localhost/corner.html", audio, false},
      {"main", "https://account.kavro.app/captcha", audio, false},
      {"main", "kavro://localhost.evil/index.html", audio, false},
      {"main", "", audio, false},
      {"other", "kavro://localhost/index.html", audio, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_granted(c.label, c.uri, c.request), c.granted)
        << c.label << " " << c.uri << " " << c.request.audio << c.request.video << c.request.display;
  }
  // window_captures_audio decides by label alone which window may capture at all.
  EXPECT_TRUE(window_captures_audio("main"));
  EXPECT_FALSE(window_captures_audio("corner"));
}

}  // namespace
