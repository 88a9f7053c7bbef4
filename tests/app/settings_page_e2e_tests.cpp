// The settings dialog in the real program's WebKit, driven through WebKitWebDriver on the test sound
// server: the device lists offer every output as a loopback source, a chosen device and the language
// picked in the toolbar survive a restart, and launch at login removes and adds the autostart entry;
// settings that cannot be kept are said so on the page.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/e2e_support.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

class SettingsPageTest : public ::testing::Test {
 protected:
  fs::path autostart_entry() const { return home_.config_home() / "autostart" / "kavro.desktop"; }

  static bool page_ready(ProgramSession& program) {
    return eventually([&] {
      return program.run("return document.readyState === 'complete' && !!window.KAVRO_HOST;") == true;
    }, kLimit);
  }
  // Opens the dialog and waits until the device lists were filled.
  static bool open_settings(ProgramSession& program) {
    program.run("document.getElementById('settings-btn').click(); return null;");
    return eventually([&] {
      return program.run("return document.querySelectorAll('#cfg-student-source option').length > 2;") == true;
    }, kLimit);
  }
  static void close_settings(ProgramSession& program) {
    program.run("document.getElementById('s-done-btn').click(); return null;");
  }

  ProgramHome home_;
};

TEST_F(SettingsPageTest, DevicesLanguageAndLaunchAtLoginThroughTheDialog) {
  std::string chosen;
  {
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    ASSERT_TRUE(page_ready(program));
    ASSERT_TRUE(open_settings(program));
    const Json lists = program.invoke("list_devices");
    ASSERT_TRUE(lists.contains("ok")) << lists.dump();
    ASSERT_FALSE(lists["ok"]["outputs"].empty()) << lists.dump();

    // Every output of the sound server is a loopback choice; no choice of another system's engine.
    const Json values = program.run("return [...document.querySelectorAll('#cfg-student-source option')].map(o => o.value);");
    for (const auto& output : lists["ok"]["outputs"]) {
      EXPECT_NE(std::find(values.begin(), values.end(), output["id"]), values.end()) << values.dump();
    }
    EXPECT_EQ(std::find(values.begin(), values.end(), "coreaudio_tap"), values.end());
    EXPECT_EQ(std::find(values.begin(), values.end(), "sck"), values.end());
    EXPECT_EQ(values.front(), "system");
    EXPECT_EQ(values.back(), "off");
    EXPECT_EQ(program.run("return document.getElementById('btn-open-screen-os').classList.contains('hidden') &&"
                          " document.getElementById('btn-open-mic-os').classList.contains('hidden');"), true);

    chosen = lists["ok"]["outputs"].back()["id"].get<std::string>();
    program.run("const s = document.getElementById('cfg-student-source'); s.value = " + Json(chosen).dump() +
                "; return null;");
    close_settings(program);
    EXPECT_TRUE(eventually([&] {
      const Json settings = program.invoke("get_settings");
      return settings.contains("ok") && settings["ok"]["studentSource"] == chosen;
    }, kLimit));

    // The language from the toolbar's menu.
    program.run("document.getElementById('lang-btn').click();"
                "document.querySelector('#lang-menu [data-lang=\"es\"]').click(); return null;");
    EXPECT_TRUE(eventually([&] {
      const Json settings = program.invoke("get_settings");
      return settings.contains("ok") && settings["ok"]["language"] == "es";
    }, kLimit));

    // The first start turned launch at login on; the dialog shows it and its tick removes the entry.
    ASSERT_TRUE(fs::exists(autostart_entry()));
    ASSERT_TRUE(open_settings(program));
    EXPECT_TRUE(eventually([&] { return program.run("return document.getElementById('cfg-autostart').checked;") == true; }, kLimit));
    program.run("document.getElementById('cfg-autostart').click(); return null;");
    EXPECT_TRUE(eventually([&] { return !fs::exists(autostart_entry()); }, kLimit));
    EXPECT_EQ(program.run("return document.getElementById('cfg-autostart').checked;"), false);
    close_settings(program);
  }
  {
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    ASSERT_TRUE(page_ready(program));
    EXPECT_TRUE(eventually([&] { return program.run("return document.documentElement.lang;") == "es"; }, kLimit));
    EXPECT_EQ(program.run("return document.getElementById('lang-btn').textContent;"), "ES");
    ASSERT_TRUE(open_settings(program));
    EXPECT_EQ(program.run("return document.getElementById('cfg-student-source').value;"), chosen);
    EXPECT_EQ(program.run("return document.querySelector('#lang-seg .on').dataset.lang;"), "es");
    // A restart keeps it off; the tick adds the entry again.
    EXPECT_FALSE(fs::exists(autostart_entry()));
    EXPECT_EQ(program.run("return document.getElementById('cfg-autostart').checked;"), false);
    program.run("document.getElementById('cfg-autostart').click(); return null;");
    EXPECT_TRUE(eventually([&] { return fs::exists(autostart_entry()); }, kLimit));
    EXPECT_EQ(program.run("return document.getElementById('cfg-autostart').checked;"), true);
    close_settings(program);
  }
}

// A settings file that cannot be read (a folder in its place): the program runs on the defaults and
// keeps changes for this run only, and its page says so where the tutor changes settings and signs
// in, in the interface language. The folder is left as it was, and the next start is on the defaults
// again.
TEST_F(SettingsPageTest, SettingsThatCannotBeKeptAreSaidSoInTheDialogAndTheSignInCard) {
  const fs::path blocked = home_.settings_file() / "inside";
  fs::create_directories(blocked);
  // The note's text, or null while it is hidden.
  const auto note = [](ProgramSession& program, const std::string& id) {
    return program.run("const n = document.getElementById('" + id + "');"
                       " return n.classList.contains('hidden') ? null : n.textContent;");
  };
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ProgramSession program(kProgram, home_.env());
    ASSERT_TRUE(program.ok()) << program.error();
    ASSERT_TRUE(page_ready(program));
    const Json settings = program.invoke("get_settings");
    EXPECT_EQ(settings["ok"]["savesChanges"], false) << settings.dump();
    EXPECT_EQ(settings["ok"]["language"], "en") << settings.dump();
    ASSERT_TRUE(open_settings(program));
    EXPECT_TRUE(eventually([&] {
      const Json text = note(program, "s-not-kept");
      return text.is_string() && text.get<std::string>().starts_with("Kavro could not read its settings file");
    }, kLimit)) << note(program, "s-not-kept").dump();
    close_settings(program);

    // A language picked now is taken for this run, and the notes speak it.
    program.run("document.getElementById('lang-btn').click();"
                "document.querySelector('#lang-menu [data-lang=\"ru\"]').click(); return null;");
    EXPECT_TRUE(eventually([&] {
      const Json updated = program.invoke("get_settings");
      return updated.contains("ok") && updated["ok"]["language"] == "ru" && updated["ok"]["savesChanges"] == false;
    }, kLimit));
    program.run("window.KAVRO_HOST.openAuth('login'); return null;");
    EXPECT_TRUE(eventually([&] {
      const Json text = note(program, "auth-not-kept");
      return text.is_string() && text.get<std::string>().starts_with("Kavro не смог прочитать файл настроек");
    }, kLimit)) << note(program, "auth-not-kept").dump();
    EXPECT_EQ(program.run("return document.documentElement.lang;"), "ru");
  }
  EXPECT_TRUE(fs::is_directory(blocked));
}

}  // namespace
}  // namespace kavro::e2e
