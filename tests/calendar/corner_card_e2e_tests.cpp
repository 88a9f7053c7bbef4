// The corner card in the real program on an X server of the test's own: an appointment that the
// stand-in server lists shows the card once it is near, and the card hides when the list no longer
// has it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/e2e_support.h"
#include "app/window_support.h"
#include "support/test_server.h"

namespace kavro::e2e {
namespace {
namespace fs = std::filesystem;

class CornerCardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    program_.reset();
    x_.reset();
    display_.reset();
  }
  std::vector<std::string> env() const { return home_.env({{"DISPLAY", display_->display()}}); }

  ProgramHome home_;
  std::unique_ptr<PrivateXServer> display_;
  std::unique_ptr<XClient> x_;
  std::unique_ptr<ProgramSession> program_;
};

TEST_F(CornerCardTest, NearAppointmentShowsTheCardAndItsAbsenceHidesIt) {
  test::TestServer server;
  const auto now = std::chrono::system_clock::now();
  const std::string list = Json::array({{{"id", "appt/1"},
                                          {"studentId", "s1"},
                                          {"studentName", "Ann"},
                                          {"startsAt", utc_text(now + std::chrono::seconds(100))},
                                          {"endsAt", utc_text(now + std::chrono::minutes(45))},
                                          {"status", "scheduled"}}})
                               .dump();
  server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, list));

  display_ = std::make_unique<PrivateXServer>("1600x900x24");
  ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
  x_ = std::make_unique<XClient>(display_->display());
  ASSERT_TRUE(x_->ok());
  home_.write_settings({{"serverUrl", server.url()}, {"language", "en"}, {"cornerWindowCorner", "top-left"}});
  program_ = std::make_unique<ProgramSession>(kProgram, env());
  ASSERT_TRUE(program_->ok()) << program_->error();

  // The first tick fetches at once; the next one shows the card in its corner.
  ASSERT_TRUE(eventually([&] { return x_->viewable_program_window(320).has_value(); }))
      << server.request_count() << " requests";
  const Window card = *x_->viewable_program_window(320);
  // The card stands 16 px inside the top-left corner; its height is the page's own (it reports it
  // on the next frame).
  EXPECT_TRUE(eventually([&] {
    const XRect r = x_->client_rect(card);
    return r.x == 16 && r.y == 16 && r.width == 320 && r.height >= 60 && r.height <= 160;
  })) << to_string(x_->client_rect(card));
  const auto fetch = server.requests().front();
  EXPECT_EQ(fetch.path, "/api/v1/appointments");
  EXPECT_TRUE(fetch.header("X-Kavro-Client").has_value());

  const Json view = program_->invoke("corner_get_view");
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  EXPECT_EQ(view["ok"]["language"], "en");
  EXPECT_EQ(view["ok"]["view"]["kind"], "start") << view.dump();
  EXPECT_EQ(view["ok"]["view"]["row"]["appointmentId"], "appt/1");
  EXPECT_EQ(view["ok"]["view"]["row"]["student"], "Ann");
  EXPECT_EQ(view["ok"]["view"]["row"]["phase"]["kind"], "soon");

  // The appointment is gone from the server's list; a refresh request fetches at the next tick.
  server.route("GET", "/api/v1/appointments", test::TestResponse::json(200, "[]"));
  EXPECT_EQ(program_->invoke("calendar_refresh"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(eventually([&] { return !x_->viewable_program_window(320).has_value(); }));
  EXPECT_EQ(program_->invoke("corner_get_view")["ok"]["view"], (Json{{"kind", "hidden"}}));
}

}  // namespace
}  // namespace kavro::e2e
