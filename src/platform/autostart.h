#pragma once
// Launch at login.
//
// On the Linux desktops a program starts at login when the autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) holds a desktop entry for it. Our entry
// starts the program by the absolute path of its executable, written as the desktop-entry rules
// quote an argument, so any path (blanks, quotes, "$", "%", backslashes) starts the same file.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavro::platform {

// Each call answers success or the error text for the page. Any thread; callers serialise changes.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

inline constexpr std::string_view kAutostartEntryName = "kavro.desktop";
// The largest entry read: ours is a few hundred bytes, one a desktop or the tutor edited a few more.
inline constexpr std::size_t kAutostartEntryMaxBytes = 64 * 1024;

class XdgAutostart final : public Autostart {
 public:
  // `folder` is the autostart folder (created when needed); `executable` the absolute path to start.
  XdgAutostart(std::filesystem::path folder, std::filesystem::path executable);

  // Writes the entry (temporary file, flushed, renamed; the folder synced).
  std::expected<void, std::string> enable() override;
  // Removes the entry; success when there is none.
  std::expected<void, std::string> disable() override;
  // The entry exists (as a regular file, through a link too) and is not hidden or switched off. An
  // entry over kAutostartEntryMaxBytes is an error, not read.
  std::expected<bool, std::string> is_enabled() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// The folder and the running executable of this user and process; the error text when HOME is unset
// or the executable cannot be found.
std::expected<XdgAutostart, std::string> make_xdg_autostart();

// The Exec value that starts `program` with no arguments: double-quoted, with '"', '`', '$' and '\'
// escaped by a backslash, then the string escapes of the entry format applied and '%' doubled.
// Error when the path is not valid UTF-8 (an entry is UTF-8 text).
std::expected<std::string, std::string> desktop_exec_value(std::string_view program);

}  // namespace kavro::platform
