#include "platform/opener.h"

#include <utility>

#include "platform/child_process.h"

namespace kavro::platform {
namespace fs = std::filesystem;

XdgOpener::XdgOpener(std::string program) : program_(std::move(program)) {}

// any thread
std::expected<void, std::string> XdgOpener::open_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  return start_handler(absolute.string());
}

// any thread
std::expected<void, std::string> XdgOpener::open_url(const std::string& url) {
  // Only web and settings addresses reach here; one that begins with "-" could pass for an option.
  if (url.empty() || url.front() == '-') return std::unexpected(std::string("not an address"));
  return start_handler(url);
}

std::expected<void, std::string> XdgOpener::start_handler(std::string argument) {
  // In a session of its own, so that our terminal's signals do not reach the handler.
  const ChildOptions options{.search_path = true, .new_session = true};
  auto started = start_child(program_, std::span<const std::string>(&argument, 1), options);
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace kavro::platform
