// End to end: a small program of the shell's own started by WebKitWebDriver, driven over the W3C
// WebDriver protocol; and single instance across two real processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/e2e_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;
using kavro::e2e::ProgramSession;
using kavro::e2e::unique_app_id;
using kavro::test::Child;
using kavro::test::ChildOutput;
using kavro::test::TempDir;

// The shell probe: the shell with the program's pages and an "echo" command that answers
// {window, args}.
constexpr const char* kProbe = KAVRO_SHELL_PROBE;

TEST(EndToEnd, WebDriverInvokesACommandFromThePage) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/WebKitWebDriver")) << "webkit2gtk-driver is not installed";
  TempDir data;
  ProgramSession probe(kProbe, kavro::test::environment_with({}), {"--data-dir=" + data.path().string()});
  ASSERT_TRUE(probe.ok()) << probe.error();

  EXPECT_EQ(probe.get("/url"), "kavro://localhost/index.html");
  EXPECT_EQ(probe.get("/title"), "kavro");
  EXPECT_EQ(probe.get("/window/handles").size(), 2u);
  EXPECT_EQ(probe.invoke("echo", {{"n", 7}, {"text", "привет"}}),
            (Json{{"ok", {{"window", "main"}, {"args", {{"n", 7}, {"text", "привет"}}}}}}));
  EXPECT_EQ(probe.invoke("no_such_command"), (Json{{"rejected", "Command no_such_command not found"}}));
}

TEST(EndToEnd, ASecondLaunchHandsOverAndEnds) {
  TempDir data;
  const std::string app_id = unique_app_id();
  Child first({kProbe, "--app-id=" + app_id, "--data-dir=" + data.path().string()}, std::nullopt,
              ChildOutput::captured);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.read_line(), "ready");
  Child second({kProbe, "--app-id=" + app_id, "--data-dir=" + data.path().string()}, std::nullopt,
               ChildOutput::captured);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.read_line(), "");
  EXPECT_EQ(first.read_line(), "second-instance");
}

}  // namespace
