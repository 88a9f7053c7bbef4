// The first start and the settings window's account, audio and partner tabs in the real program's
// WebKit, driven through WebKitWebDriver on the test sound server and against the stand-in server on
// 127.0.0.1: a new tutor goes through the language, welcome, Linux permission and sound steps (a tone
// played into the default output reaches the student meter through its monitor) and the guided tour
// to the sign-in card;
// a tutor signs in and out from the settings, sees the partner data, and the settings' sound check
// moves with the tone and stops when the window closes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

class OnboardingPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.data_dir());
    // The tests start signed out, whatever an earlier test left in the shared keyring.
    clear_stored_login();
    ASSERT_EQ(stored_login(), "");
    tone_ = home_.path() / "tone.wav";
    write_tone(tone_, 20);
  }

  static bool page_ready(ProgramSession& program) {
    return eventually([&] {
      return program.run("return document.readyState === 'complete' && !!window.KAVRO_HOST;") == true;
    }, kLimit);
  }
  static void press(ProgramSession& program, const std::string& selector) {
    program.run("document.querySelector(" + Json(selector).dump() + ").click(); return null;");
  }
  static void type(ProgramSession& program, const std::string& id, const std::string& value) {
    program.run("const el = document.getElementById(" + Json(id).dump() + "); el.value = " + Json(value).dump() +
                "; el.dispatchEvent(new Event('input', {bubbles: true})); return null;");
  }
  static bool shown(ProgramSession& program, const std::string& id) {
    return program.run("const el = document.getElementById(" + Json(id).dump() +
                       "); return !!el && !el.classList.contains('hidden');") == true;
  }
  static bool becomes_shown(ProgramSession& program, const std::string& id) {
    return eventually([&] { return shown(program, id); }, kLimit);
  }
  // Whether the text of `selector` becomes the page's text of `key`.
  static bool text_becomes(ProgramSession& program, const std::string& selector, const std::string& key) {
    return eventually([&] {
      return program.run("const el = document.querySelector(" + Json(selector).dump() + ");"
                         "return !!el && el.textContent === window.KAVRO_HOST.tr(" + Json(key).dump() + ");") == true;
    }, kLimit, std::chrono::milliseconds(100));
  }
  // Counts the native side's sound-check level events in the page from now on.
  static void count_levels(ProgramSession& program) {
    program.run("window.__levels = 0;"
                "window.__KAVRO_SHELL__.listen('audio-check-level', () => { window.__levels += 1; }); return null;");
  }
  static int levels(ProgramSession& program) { return program.run("return window.__levels;").get<int>(); }
  // The native check is closed: no level event comes for a second (they come about fifteen a second
  // while one runs).
  static bool check_closed(ProgramSession& program) {
    return eventually([&] {
      const int before = levels(program);
      std::this_thread::sleep_for(test::scaled(std::chrono::milliseconds(1000)));
      return levels(program) == before;
    }, kLimit, std::chrono::milliseconds(10));
  }

  ProgramHome home_;
  fs::path tone_;
};

TEST_F(OnboardingPageTest, FirstStartLeadsThroughOnboardingToSignIn) {
  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  ASSERT_TRUE(page_ready(program));
  count_levels(program);

  // A fresh data folder: the card opens on the language step, which cannot be skipped.
  ASSERT_TRUE(becomes_shown(program, "onboard-scrim"));
  EXPECT_EQ(program.run("return document.getElementById('onboard-card').dataset.step;"), "language");
  EXPECT_FALSE(shown(program, "ob-skip-btn"));
  EXPECT_FALSE(shown(program, "auth-scrim"));

  press(program, "#ob-body [data-lang='en']");
  EXPECT_TRUE(eventually([&] { return program.run("return document.documentElement.lang;") == "en"; }, kLimit));
  press(program, "#ob-next-btn");
  EXPECT_EQ(program.run("return document.getElementById('onboard-card').dataset.step;"), "welcome");
  EXPECT_TRUE(eventually([&] {
    const Json settings = program.invoke("get_settings");
    return settings.contains("ok") && settings["ok"]["language"] == "en" && settings["ok"]["languageConfirmed"] == true;
  }, kLimit));

  // Linux: one row for the microphone, no button that would open another system's privacy page.
  press(program, "#ob-next-btn");
  ASSERT_TRUE(text_becomes(program, "#ob-title", "obPermTitleLinux"));
  EXPECT_TRUE(eventually([&] {
    return program.run("const rows = document.querySelectorAll('.perm-row');"
                       "return rows.length === 1 && rows[0].dataset.state !== 'unknown' &&"
                       " rows[0].querySelectorAll('button').length === 0;") == true;
  }, kLimit)) << program.run("return document.getElementById('ob-body').innerHTML;");

  // The sound step opens the devices of the stored settings; a tone on the default output reaches the
  // student meter through the output's monitor.
  press(program, "#ob-next-btn");
  EXPECT_EQ(program.run("return document.getElementById('onboard-card').dataset.step;"), "sound");
  EXPECT_EQ(program.run("return [...document.querySelectorAll('#ob-body > p strong')].length;"), 3);
  ASSERT_TRUE(eventually([&] {
    return program.run("const b = document.querySelector('#ob-body .sc-play'); return !!b && !b.disabled;") == true;
  }, kLimit)) << program.run("return document.querySelector('#ob-body .sc-status').textContent;");
  EXPECT_TRUE(eventually([&] { return levels(program) > 0; }, kLimit));
  press(program, "#ob-body .sc-play");
  Child player({"/usr/bin/paplay", tone_.string()}, environment_with({}));
  EXPECT_TRUE(text_becomes(program, "#ob-body .sc-status[data-ch='student']", "acSysOk"))
      << program.run("return document.querySelector(\"#ob-body .sc-status[data-ch='student']\").textContent;");
  EXPECT_TRUE(program.run("return parseFloat(document.querySelector(\"#ob-body .sc-meter[data-ch='student'] .vu-fill\")"
                          ".style.width) > 0;") == true ||
              text_becomes(program, "#ob-body .sc-status[data-ch='student']", "acSysOk"));

  // Skip: the device is onboarded, the check is closed natively, the guided tour follows.
  press(program, "#ob-skip-btn");
  EXPECT_FALSE(shown(program, "onboard-scrim"));
  ASSERT_TRUE(becomes_shown(program, "tour"));
  EXPECT_FALSE(shown(program, "auth-scrim"));
  EXPECT_TRUE(check_closed(program));

  // Nobody has had a lesson here: the tour has the test student's step. Each step lights its part
  // of the window and keeps the card inside it; the corner steps show the copy of the corner card.
  const char* steps[] = {"tourTopTitle", "tourCalTitle", "tourDemoTitle", "tourNotesTitle", "tourCornerStartTitle",
                         "tourCornerEndTitle"};
  for (const char* title : steps) {
    ASSERT_TRUE(text_becomes(program, "#tour-title", title)) << program.run("return document.getElementById('tour-title').textContent;");
    EXPECT_TRUE(eventually([&] {
      return program.run("const h = document.getElementById('tour-hole').getBoundingClientRect();"
                         "const c = document.getElementById('tour-card').getBoundingClientRect();"
                         "return h.width > 0 && h.height > 0 && c.left >= 11 && c.top >= 11 &&"
                         " c.right <= innerWidth - 11 && c.bottom <= innerHeight - 11;") == true;
    }, kLimit)) << title;
    const bool corner = std::string(title).rfind("tourCorner", 0) == 0;
    EXPECT_EQ(shown(program, "tour-corner"), corner) << title;
    press(program, "#tour-next");
  }
  // The tour that follows onboarding ends in the sign-in card; the test student was picked on the way.
  EXPECT_FALSE(shown(program, "tour"));
  ASSERT_TRUE(becomes_shown(program, "auth-scrim"));
  EXPECT_EQ(program.run("return window.KAVRO_HOST.getSelectedSlotId();"), "__demo__");
  player.end();
  EXPECT_TRUE(eventually([&] {
    const Json settings = program.invoke("get_settings");
    return settings.contains("ok") && settings["ok"]["onboarded"] == true;
  }, kLimit));
}

TEST_F(OnboardingPageTest, SettingsSignInPartnersSoundCheckAndSignOut) {
  test::TestServer server;
  const std::string token = "kvs1_e2eSettings" + std::to_string(getpid());
  server.route("POST", "/api/v1/auth/login", [&](const test::RecordedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("password", "") == "right-pass-1") {
      return test::TestResponse::json(200, sign_in_reply(token, "T-5", "Ann <b>"));
    }
    return test::TestResponse::json(401, R"({"detail":"invalid_credentials"})");
  });
  server.route("POST", "/api/v1/auth/logout", test::TestResponse::json(204, ""));
  server.route("GET", "/api/v1/referrals/me",
               test::TestResponse::json(200, R"({"code":"ann7k2","earnedMinutes":125,)"
                                             R"("referrals":[{"name":"Bea <i>","minutes":600,"email":"bea@example.com"}]})"));
  server.route("GET", "/api/v1/tutors/me", test::TestResponse::json(200, R"({"language":"en"})"));
  server.route("PATCH", "/api/v1/tutors/me", test::TestResponse::json(200, R"({"language":"es"})"));
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "[]"); });
  home_.write_settings_text(R"({"serverUrl":")" + server.url() + R"(","onboarded":true,"language":"en","languageConfirmed":true})");

  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  ASSERT_TRUE(page_ready(program));
  count_levels(program);
  ASSERT_TRUE(becomes_shown(program, "auth-scrim"));
  press(program, "#auth-later");
  press(program, "#settings-btn");
  ASSERT_TRUE(becomes_shown(program, "settings-scrim"));

  // Signed out: the form. A wrong password reads as such; the right one signs in.
  ASSERT_TRUE(becomes_shown(program, "acct-out"));
  EXPECT_FALSE(shown(program, "acct-mode-seg"));
  type(program, "acct-email", "ann@example.com");
  type(program, "acct-password", "wrong-pass-1");
  press(program, "#btn-acct-submit");
  EXPECT_TRUE(text_becomes(program, "#acct-status", "acctErrInvalid"));
  ASSERT_TRUE(eventually([&] { return program.run("return document.getElementById('btn-acct-submit').disabled;") == false; }, kLimit));
  type(program, "acct-password", "right-pass-1");
  press(program, "#btn-acct-submit");
  ASSERT_TRUE(becomes_shown(program, "acct-in"))
      << program.run("return document.getElementById('acct-status').textContent + ' | ' +"
                     " document.getElementById('btn-acct-submit').disabled;");
  EXPECT_EQ(stored_login(), token);
  EXPECT_EQ(program.run("return document.getElementById('acct-password').value;"), "");
  EXPECT_EQ(program.run("return document.getElementById('acct-who').textContent === "
                        "window.KAVRO_HOST.tr('acctSignedIn', {name: 'Ann <b>', email: 'ann@example.com'});"), true);
  EXPECT_EQ(program.run("return document.querySelectorAll('#acct-who b').length;"), 0);

  // The partner tab: the code and the referrals, as text.
  press(program, "#tab-btn-partner");
  EXPECT_TRUE(eventually([&] { return program.run("return document.getElementById('ptn-code').textContent;") == "ANN7K2"; }, kLimit));
  EXPECT_EQ(program.run("return [...document.querySelectorAll('#ptn-list .ptn-name')].map(n => n.textContent);"),
            Json::array({"Bea <i>"}));
  EXPECT_EQ(program.run("return document.querySelectorAll('#ptn-list i').length;"), 0);

  // The language of the account follows a change on this device.
  press(program, "#tab-btn-view");
  press(program, "#lang-seg [data-lang='es']");
  EXPECT_TRUE(eventually([&] {
    for (const auto& request : server.requests()) {
      if (request.method == "PATCH" && request.path == "/api/v1/tutors/me") {
        const Json body = Json::parse(request.body, nullptr, false);
        return body.is_object() && body.value("language", "") == "es" &&
               request.header("Authorization") == "Bearer " + token;
      }
    }
    return false;
  }, kLimit));

  // The Audio tab's check: the student meter moves with a tone on the default output.
  press(program, "#tab-btn-audio");
  ASSERT_TRUE(eventually([&] {
    return program.run("return !document.querySelector('#sound-check .sc-play').disabled;") == true;
  }, kLimit)) << program.run("return document.querySelector('#sound-check .sc-status').textContent;");
  Child player({"/usr/bin/paplay", tone_.string()}, environment_with({}));
  EXPECT_TRUE(eventually([&] {
    return program.run("return parseFloat(document.querySelector(\"#sound-check .sc-meter[data-ch='student'] .vu-fill\")"
                       ".style.width) > 0;") == true;
  }, kLimit, std::chrono::milliseconds(100)));
  // Closing the window closes the check.
  press(program, "#s-done-btn");
  EXPECT_FALSE(shown(program, "settings-scrim"));
  EXPECT_TRUE(check_closed(program));
  player.end();

  // Sign-out from the settings.
  press(program, "#settings-btn");
  ASSERT_TRUE(becomes_shown(program, "acct-in"));
  press(program, "#btn-logout");
  ASSERT_TRUE(becomes_shown(program, "acct-out"));
  EXPECT_EQ(stored_login(), "");
  bool logged_out = false;
  for (const auto& request : server.requests()) logged_out = logged_out || request.path == "/api/v1/auth/logout";
  EXPECT_TRUE(logged_out);
  press(program, "#s-done-btn");
}

}  // namespace
}  // namespace kavro::e2e
