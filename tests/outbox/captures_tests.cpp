#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outbox/captures.h"
#include "platform/opener.h"
#include "test_support.h"

namespace kavro::outbox {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// A stand-in for the desktop's handler: a program that writes the number of its arguments and each
// argument on a line of its own, once the file "release" exists beside it.
class RecordingHandler {
 public:
  explicit RecordingHandler(const fs::path& dir) : dir_(dir), program_(dir / "handler") {
    write_text(program_,
               "#!/bin/sh\n"
               "here=$(dirname \"$0\")\n"
               "while [ ! -e \"$here/release\" ]; do sleep 0.01; done\n"
               "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$here/args.tmp\"\n"
               "mv \"$here/args.tmp\" \"$here/args\"\n");
    chmod(program_.c_str(), 0755);
  }
  const fs::path& program() const { return program_; }
  void release() { write_text(dir_ / "release", ""); }
  // The lines the handler wrote; waits for it to finish (the test's own time-out bounds the wait).
  std::vector<std::string> arguments() {
    while (!fs::exists(dir_ / "args")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::string text = read_text(dir_ / "args");
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  fs::path dir_;
  fs::path program_;
};

class CapturesCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("XDG_DATA_HOME");
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    fs::create_directories(dir_.path() / "handler");
  }
  void TearDown() override {
    if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }
  TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(CapturesCommandsTest, GetShowsTheRealFolderAndCreatesNothing) {
  const fs::path expected = dir_.path() / "data" / "app.kavro.marlune" / "kavro-captures";
  EXPECT_EQ(get_captures_dir("").value(), Json(expected.string()));
  EXPECT_FALSE(fs::exists(expected));
  const fs::path chosen = dir_.path() / "My Lessons";
  EXPECT_EQ(get_captures_dir("  " + chosen.string() + "  ").value(), Json(chosen.string()));
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(get_captures_dir("/srv/\xFF").value(), Json("/srv/\xEF\xBF\xBD"));
}

TEST_F(CapturesCommandsTest, OpenCreatesThePrivateFolderAndPassesOneArgument) {
  RecordingHandler handler(dir_.path() / "handler");
  platform::XdgOpener opener(handler.program().string());
  // Returns while the handler still runs: the command never waits for the file manager.
  auto opened = open_captures_dir("", opener);
  const fs::path expected = dir_.path() / "data" / "app.kavro.marlune" / "kavro-captures";
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, Json(expected.string()));
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(mode_of(expected), 0700u);
  handler.release();
  EXPECT_EQ(handler.arguments(), (std::vector<std::string>{"1", expected.string()}));

  // Opening a folder that exists is no error.
  fs::remove(dir_.path() / "handler" / "args");
  EXPECT_TRUE(open_captures_dir("", opener).has_value());
  EXPECT_EQ(handler.arguments(), (std::vector<std::string>{"1", expected.string()}));
}

TEST_F(CapturesCommandsTest, PathsReachTheHandlerAsOneLiteralArgument) {
  RecordingHandler handler(dir_.path() / "handler");
  handler.release();
  platform::XdgOpener opener(handler.program().string());
  const std::string odd = (dir_.path() / "a b;'c\"$(touch pwned)`x`").string();
  ASSERT_TRUE(open_captures_dir(odd, opener).has_value());
  EXPECT_EQ(handler.arguments(), (std::vector<std::string>{"1", odd}));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));

  // A relative folder that looks like an option is handed over as an absolute path.
  fs::remove(dir_.path() / "handler" / "args");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto relative = open_captures_dir("-n", opener);
  fs::current_path(cwd);
  ASSERT_TRUE(relative.has_value()) << relative.error();
  EXPECT_EQ(*relative, Json("-n"));
  EXPECT_EQ(handler.arguments(), (std::vector<std::string>{"1", (dir_.path() / "-n").string()}));
}

TEST_F(CapturesCommandsTest, OpenFailures) {
  write_text(dir_.path() / "file", "x");
  RecordingHandler handler(dir_.path() / "handler");
  handler.release();
  platform::XdgOpener opener(handler.program().string());
  auto blocked = open_captures_dir((dir_.path() / "file" / "sub").string(), opener);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Failed to create captures folder: Not a directory");
  EXPECT_FALSE(fs::exists(dir_.path() / "handler" / "args")) << "no handler for a folder that can't be made";

  platform::XdgOpener missing((dir_.path() / "no-such-program").string());
  auto not_started = open_captures_dir((dir_.path() / "ok").string(), missing);
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error(), "No such file or directory");
}

}  // namespace
}  // namespace kavro::outbox
