// The sign-in and sign-up card in the real program's WebKit, driven through WebKitWebDriver against
// the stand-in server on 127.0.0.1 (a server on this machine asks for no captcha): a tutor registers
// through the three steps and later signs in through the card; the login lands in the Secret Service
// and never in the page or the settings file, a wrong password reads as such, and the capture panel
// follows the change of account: a lesson it starts afterwards reaches the server under the new login.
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

constexpr const char* kPassword = "right-pass-1";

class AccountPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.data_dir());
    // An earlier test of the run may have left its login in the keyring: these start signed out.
    clear_stored_login();
    ASSERT_EQ(stored_login(), "");
  }

  // A device that went through the first start but never signed in, pointed at `server_url`.
  void seed_settings(const std::string& server_url) const {
    home_.write_settings_text(R"({"serverUrl":")" + server_url + R"(","onboarded":true,"language":"en","languageConfirmed":true})");
  }

  static bool page_ready(ProgramSession& program) {
    return eventually([&] {
      return program.run("return document.readyState === 'complete' && !!window.KAVRO_HOST;") == true;
    }, kLimit);
  }
  // Types into a field the way the tutor would: the value, then an input event.
  static void type(ProgramSession& program, const std::string& id, const std::string& value) {
    program.run("const el = document.getElementById(" + Json(id).dump() + "); el.value = " + Json(value).dump() +
                     "; el.dispatchEvent(new Event('input', {bubbles: true})); return null;");
  }
  static void press(ProgramSession& program, const std::string& selector) {
    program.run("document.querySelector(" + Json(selector).dump() + ").click(); return null;");
  }
  static bool mode_becomes(ProgramSession& program, const std::string& mode) {
    return eventually([&] {
      return program.run("return !document.getElementById('auth-scrim').classList.contains('hidden') &&"
                          " document.getElementById('auth-card').dataset.mode;") == mode;
    }, kLimit);
  }
  ProgramHome home_;
};

TEST_F(AccountPageTest, RegisterThenSignInThroughTheCard) {
  test::TestServer server;
  const std::string registered = "kvs1_e2eRegistered" + std::to_string(getpid());
  const std::string signed_in = "kvs1_e2eCardLogin" + std::to_string(getpid());
  server.route("POST", "/api/v1/auth/register/check", test::TestResponse::json(200, "null"));
  server.route("GET", "/api/v1/subjects",
               test::TestResponse::json(200, R"([{"slug":"art","nameRu":"Рисование","nameEn":"Art"},)"
                                             R"({"slug":"math","nameRu":"Математика","nameEn":"Math"}])"));
  server.route("POST", "/api/v1/auth/register", test::TestResponse::json(200, sign_in_reply(registered, "T-21")));
  server.route("POST", "/api/v1/auth/login", [&](const test::RecordedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("password", "") == kPassword) {
      return test::TestResponse::json(200, sign_in_reply(signed_in, "T-21"));
    }
    return test::TestResponse::json(401, R"({"detail":"invalid_credentials"})");
  });
  server.route("POST", "/api/v1/auth/logout", test::TestResponse::json(204, ""));
  server.fallback([](const test::RecordedRequest&) { return test::TestResponse::json(200, "{}"); });
  seed_settings(server.url());

  ProgramSession program(kProgram, home_.env());
  ASSERT_TRUE(program.ok()) << program.error();
  ASSERT_TRUE(page_ready(program));

  // Nobody signed in on an onboarded device: the boot opens the card on registration step 1.
  ASSERT_TRUE(mode_becomes(program, "reg1"));

  type(program, "reg-name", "Ann");
  type(program, "reg-email", "ann@example.com");
  type(program, "reg-password", kPassword);
  type(program, "reg-password2", kPassword);
  press(program, "#reg-next");
  ASSERT_TRUE(mode_becomes(program, "reg2"));
  ASSERT_TRUE(eventually([&] {
    return program.run("return document.querySelectorAll('#reg-subjects input').length;") == 1;
  }, kLimit)) << "only the popular subject while folded";
  press(program, "#reg-subjects label");
  press(program, "#reg-next2");
  ASSERT_TRUE(mode_becomes(program, "reg3"));
  EXPECT_EQ(program.run("return document.getElementById('reg-submit').disabled;"), true);
  press(program, "#reg-terms");
  press(program, "#reg-pd");
  EXPECT_EQ(program.run("return document.getElementById('reg-submit').disabled;"), false);
  press(program, "#reg-submit");
  ASSERT_TRUE(mode_becomes(program, "sent")) << program.run("return document.getElementById('auth-status').textContent;");

  // What reached the server: no captcha for a server on this machine, the documents and the subject.
  Json sent;
  for (const auto& request : server.requests()) {
    if (request.path == "/api/v1/auth/register") sent = Json::parse(request.body, nullptr, false);
  }
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["email"], "ann@example.com");
  EXPECT_EQ(sent["name"], "Ann");
  EXPECT_TRUE(sent["captchaToken"].is_null()) << sent.dump();
  EXPECT_TRUE(sent["inviteCode"].is_null()) << sent.dump();
  EXPECT_EQ(sent["subjectSlugs"], Json::array({"math"}));
  EXPECT_EQ(sent["acceptedDocuments"], Json::array({"offer", "privacy", "recording", "personal_data"}));
  EXPECT_EQ(sent["language"], "en");

  // The login is in the keyring; the page and the settings file hold only the redacted form, and no
  // field keeps the password.
  EXPECT_EQ(stored_login(), registered);
  const Json settings = program.invoke("get_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  const std::string shown = settings["ok"]["authToken"];
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(shown.find(registered), std::string::npos);
  EXPECT_EQ(home_.read_settings().find(registered), std::string::npos);
  EXPECT_EQ(home_.read_settings().find(kPassword), std::string::npos);
  EXPECT_EQ(program.run("return [...document.querySelectorAll('input')].some(i => i.value.includes('" +
                             std::string(kPassword) + "'));"), false);
  EXPECT_EQ(program.run("return document.getElementById('sent-body').querySelector('b').textContent;"),
            "ann@example.com");

  EXPECT_EQ(program.run("return window.KAVRO_HOST.isSignedIn();"), true);
  press(program, "#sent-done");
  EXPECT_EQ(program.run("return document.getElementById('auth-scrim').classList.contains('hidden');"), true);

  // Signed out, the page knows it at once.
  const Json out = program.await_page("window.KAVRO_HOST.invoke('auth_logout', {everywhere: false})"
                                       ".then(() => window.KAVRO_HOST.refreshAfterAccountChange())"
                                       ".then(() => window.KAVRO_HOST.reloadDashboard())"
                                       ".then(() => window.KAVRO_HOST.isSignedIn())");
  ASSERT_EQ(out, (Json{{"ok", false}})) << out.dump();
  EXPECT_EQ(stored_login(), "");

  // Sign-in through the card: a wrong password reads as such, the right one signs in.
  program.run("window.KAVRO_HOST.openAuth('login'); return null;");
  ASSERT_TRUE(mode_becomes(program, "login"));
  type(program, "auth-email", "ann@example.com");
  type(program, "auth-password", "wrong-pass-1");
  press(program, "#auth-submit");
  EXPECT_TRUE(eventually([&] {
    return program.run("const s = document.getElementById('auth-status');"
                        "return s.classList.contains('error') && s.textContent === window.KAVRO_HOST.tr('acctErrInvalid');") == true;
  }, kLimit)) << program.run("return document.getElementById('auth-status').textContent;");
  EXPECT_EQ(stored_login(), "");

  type(program, "auth-password", kPassword);
  press(program, "#auth-submit");
  ASSERT_TRUE(eventually([&] {
    return program.run("return document.getElementById('auth-scrim').classList.contains('hidden');") == true;
  }, kLimit));
  EXPECT_EQ(stored_login(), signed_in);
  EXPECT_EQ(program.run("return document.getElementById('auth-password').value;"), "");
  EXPECT_EQ(program.run("return document.getElementById('toast').textContent === "
                         "window.KAVRO_HOST.tr('authDone', {email: 'ann@example.com'});"), true);
  EXPECT_EQ(home_.read_settings().find(signed_in), std::string::npos);

  // The capture panel follows the account: a lesson started from it goes out under the new login.
  program.run(
      "const sel = document.getElementById('session-student'); sel.value = '__none__';"
      "sel.dispatchEvent(new Event('change')); document.getElementById('session-btn').click(); return null;");
  ASSERT_TRUE(eventually([&] {
    return program.run("return window.KAVRO_HOST.getTelemetry().active === true;") == true;
  }, kLimit));
  const std::string id = program.run("return window.KAVRO_HOST.getTelemetry().sessionId;").get<std::string>();
  EXPECT_EQ(program.run("return document.getElementById('session-btn').classList.contains('active');"), true);
  bool started_with_login = false;
  for (const auto& request : server.requests()) {
    if (request.path == "/api/v1/sessions/" + id + "/start") {
      started_with_login = request.header("Authorization") == "Bearer " + signed_in;
    }
  }
  EXPECT_TRUE(started_with_login);
  // The start is over before the press that ends it: presses during a start are ignored.
  ASSERT_TRUE(eventually([&] {
    return program.run("return document.getElementById('session-btn').getAttribute('aria-busy') === 'false';") == true;
  }, kLimit));
  press(program, "#session-btn");
  ASSERT_TRUE(eventually([&] {
    return program.run("return window.KAVRO_HOST.getTelemetry().active === false;") == true;
  }, kLimit));

  // Leave the shared keyring as it was found.
  program.invoke("auth_logout", {{"everywhere", false}});
  EXPECT_EQ(stored_login(), "");
}

}  // namespace
}  // namespace kavro::e2e
