#pragma once
// The program's fixed application configuration: identity, the two windows, the content security
// policy of the pages, and which of the shell's built-in commands the pages may call. Compiled in;
// nothing here is read from a file, the environment or the command line, and nothing changes at run
// time. Any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seams/product.h"

namespace kavro::shell {

// The product identity belongs to the seams; the shell uses it under its own names.
using seams::kDescription;
using seams::kIdentifier;
using seams::kPackageShortName;
using seams::kProductName;
using seams::kVersion;
using seams::kVersionMajor;
using seams::kVersionMinor;
using seams::kVersionPatch;

// Where the pages live: the shell's own scheme and its one local origin.
inline constexpr std::string_view kScheme = "kavro";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "kavro://localhost";
// The maker's account web site: the one origin a page may frame (the registration captcha).
inline constexpr std::string_view kAccountSiteOrigin = "https://account.kavro.app";

using seams::kCornerLabel;
using seams::kMainLabel;

// The shell's prefix on its diagnostic lines (common/diag.h).
inline constexpr std::string_view kShellLogPrefix = "[kavro-shell] ";

struct LogicalSize {
  int width = 0;
  int height = 0;
};

struct WindowSpec {
  std::string_view label;
  std::string_view page;  // path relative to the page folder
  std::string_view title;
  LogicalSize size;
  std::optional<LogicalSize> min_size;
  bool resizable = true;
  bool focus_when_shown = true;
  bool visible_at_start = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool shadow = true;
};

inline constexpr WindowSpec kMainWindow{
    .label = kMainLabel, .page = "index.html", .title = "Kavro", .size = {980, 640},
    .min_size = LogicalSize{900, 560}, .resizable = true, .focus_when_shown = true,
    .visible_at_start = true, .decorated = true, .transparent = false, .always_on_top = false,
    .all_workspaces = false, .skip_taskbar = false, .shadow = true};

inline constexpr WindowSpec kCornerWindow{
    .label = kCornerLabel, .page = "corner.html", .title = "Kavro", .size = {320, 84},
    .min_size = std::nullopt, .resizable = false, .focus_when_shown = false,
    .visible_at_start = false, .decorated = false, .transparent = true, .always_on_top = true,
    .all_workspaces = true, .skip_taskbar = true, .shadow = false};

// Both windows, "main" first.
std::span<const WindowSpec> window_specs();
const WindowSpec* find_window_spec(std::string_view label);

// The page URL of a window spec: kavro://localhost/<page>.
std::string page_url(const WindowSpec& spec);
// Whether `uri` is a page of our own origin (kavro://localhost/...).
bool is_own_page_uri(std::string_view uri);

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// One policy for every page, directives in their fixed order. `frame_origin` is the one origin a
// page may frame (the account site; tests put a local server there).
std::vector<PolicyDirective> content_security_policy(std::string_view frame_origin = kAccountSiteOrigin);

// The shell's built-in commands: event subscription and dropping it. Everything else a page names
// goes to the program's own command handler.
inline constexpr std::string_view kListenCommand = "listen";
inline constexpr std::string_view kUnlistenCommand = "unlisten";

// What a page asks to capture (getUserMedia, getDisplayMedia).
struct CaptureRequest {
  bool audio = false;
  bool video = false;
  bool display = false;  // the screen or a window
};

// Whether the window `label` offers its page media capture at all: only the main window, whose
// page records voice notes for generation requests.
bool window_captures_audio(std::string_view label);

// Whether to grant `request` to the page at `page_uri` in the window `label`: the microphone alone,
// asked by our own page in the main window. Video, screen capture and every other page are refused.
bool capture_granted(std::string_view label, std::string_view page_uri, const CaptureRequest& request);

// Whether a page of the window `label` may call the built-in `command`. Only the windows "main" and
// "corner" hold a grant, and it covers exactly the two subscription commands.
bool builtin_command_granted(std::string_view label, std::string_view command);

}  // namespace kavro::shell
