#pragma once
// How a page request is answered from the embedded table: path normalisation, the fallbacks that
// lead every unknown path to the main page, the content type, and the completed content security
// policy of a page. No WebKit here: the web views' scheme handler calls `serve_request`.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"
#include "shell/asset_table.h"

namespace kavro::shell {

inline constexpr std::string_view kPolicyHeader = "Content-Security-Policy";

struct ServedFile {
  std::string path;  // the table path that was served, such as "/index.html"
  std::vector<unsigned char> body;
  std::string content_type;
  std::optional<std::string> policy;  // set for pages only
};

// The request path as a table path without its leading "/": one trailing "/" removed, percent-
// escapes decoded as UTF-8 (invalid sequences become U+FFFD), one leading "/" removed, and an empty
// result replaced by "index.html".
std::string normalize_request_path(std::string_view request_path);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is. Invalid UTF-8 in the
// result becomes U+FFFD.
std::string percent_decode_utf8(std::string_view text);

// The content type: font and HTML signatures first, then the extension of `path`.
std::string_view content_type_for(std::span<const unsigned char> body, std::string_view path);

// The page's policy text: `directives` in order, with the script-file hashes and then the page's own
// inline-script hashes appended to script-src.
std::string complete_policy(const AssetTable& table, std::span<const PolicyDirective> directives,
                            std::string_view page_path);

// Answers a request for `request_path` (the path part of a kavro://localhost/ URL). Fails only when
// the table is damaged or lacks "/index.html". Any thread.
std::expected<ServedFile, std::string> serve_request(const AssetTable& table,
                                                     std::span<const PolicyDirective> directives,
                                                     std::string_view request_path);

}  // namespace kavro::shell
