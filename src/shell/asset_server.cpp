/*
 * Answers page requests from the embedded asset table, without WebKit. serve_request normalises
 * the request path, tries a fixed list of table paths through find_file, decompresses the hit, and
 * picks its content type from signatures or extension. For an .html file it also builds the policy
 * text with complete_policy. Nothing here keeps state between calls.
 */
#include "shell/asset_server.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace kavro::shell {

namespace {

// Value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::span<const unsigned char> body, std::string_view magic) {
  return body.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), body.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// True when the body, after an optional UTF-8 byte order mark and whitespace, opens with one of
// three HTML words in any case.
bool looks_like_html(std::span<const unsigned char> body) {
  std::size_t i = 0;
  if (starts_with(body, "\xEF\xBB\xBF")) i = 3;
  while (i < body.size() && std::isspace(body[i])) ++i;
  // The word must be followed by whitespace or '>': "<HTML>" matches, but "<htmlx" and a word that
  // ends the body do not.
  auto at = [&](std::string_view word) {
    if (body.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (std::tolower(body[i + k]) != word[k]) return false;
    }
    const std::size_t next = i + word.size();
    return next < body.size() && (std::isspace(body[next]) || body[next] == '>');
  };
  return at("<!doctype html") || at("<html") || at("<head");
}

// The text after the last dot when that dot follows the last slash: "/katex.min.js" gives "js",
// "/v1.2/readme" gives empty.
std::string_view extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string percent_decode_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%4" at the end or "%zz" is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return sanitize_utf8(out);
}

std::string normalize_request_path(std::string_view request_path) {
  // The trailing slash goes before decoding, so an escaped "%2F" at the end survives: "/docs/"
  // becomes "docs", and "/" ends as "index.html".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_utf8(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::string_view content_type_for(std::span<const unsigned char> body, std::string_view path) {
  // Signatures win over the extension, so HTML under a .txt path is still served as text/html.
  if (starts_with(body, "wOFF") || starts_with(body, "wOF2")) return "application/font-woff";
  if (starts_with(body, "OTTO") || starts_with(body, std::string_view("\x00\x01\x00\x00", 4)) ||
      starts_with(body, "true")) {
    return "application/font-sfnt";
  }
  if (looks_like_html(body)) return "text/html";
  const std::string_view ext = extension(path);
  if (ext == "css") return "text/css";
  if (ext == "js") return "text/javascript";
  if (ext == "html") return "text/html";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

std::string complete_policy(const AssetTable& table, std::span<const PolicyDirective> directives,
                            std::string_view page_path) {
  std::string policy;
  // Directives are joined by "; ", so script-src 'self' with one file hash A and a page inline
  // hash B gives "script-src 'self' A B".
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) {
      policy += ' ';
      policy += source;
    }
    if (directive.name == "script-src") {
      for (const auto& hash : table.script_hashes) {
        policy += ' ';
        policy += hash.text;
      }
      for (const auto& hash : page_inline_hashes(table, page_path)) {
        if (hash.kind != HashKind::script) continue;
        policy += ' ';
        policy += hash.text;
      }
    }
  }
  return policy;
}

std::expected<ServedFile, std::string> serve_request(const AssetTable& table,
                                                     std::span<const PolicyDirective> directives,
                                                     std::string_view request_path) {
  // Appended rather than `"/" + ...`: g++ 12 at -O3 warns falsely on that form (-Wrestrict).
  std::string path = "/";
  path += normalize_request_path(request_path);
  const AssetFile* file = nullptr;
  // For "docs" the tries are "/docs", "/docs.html", "/docs/index.html", then "/index.html", so an
  // unknown path serves the main page.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    file = find_file(table, candidate);
    if (file != nullptr) break;
  }
  if (file == nullptr) return std::unexpected(std::string("the embedded pages have no /index.html"));
  auto body = decompress(*file);
  if (!body) return std::unexpected(body.error());
  ServedFile served;
  served.path = std::string(file->path);
  // Typed by the served table path, not the request, so a fallback to "/index.html" is labelled
  // HTML.
  served.content_type = std::string(content_type_for(*body, served.path));
  served.body = std::move(*body);
  if (ends_with(served.path, ".html")) served.policy = complete_policy(table, directives, served.path);
  return served;
}

}  // namespace kavro::shell
