#pragma once
// Handing a file or folder to the desktop's default handler (the file manager for a folder).
#include <expected>
#include <filesystem>
#include <string>

namespace kavro::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the handler for `path` and returns at once, without waiting for it to finish.
  // The error is the operating system's text for why the handler could not be started. Any thread.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // Starts the default handler for a web or settings address, passed on as it is.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// Starts `program` (by default "xdg-open", looked up in PATH) with the path as its one argument,
// directly and never through a shell. The path is made absolute first, so a name that begins with
// "-" can't be taken for an option. The started process is reaped on a thread of its own.
class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(std::string program = "xdg-open");
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;

 private:
  std::expected<void, std::string> start_handler(std::string argument);
  std::string program_;
};

}  // namespace kavro::platform
