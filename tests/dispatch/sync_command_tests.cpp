// A synchronous command body that throws: the call is answered with a plain error, the fault is
// logged once, and the calls after it are answered as usual.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace kavro::app {
namespace {

struct Answer {
  bool ok;
  OrderedJson value;
};

// Answers one call through a shell reply and gives back everything the page received.
std::vector<Answer> answer(std::string_view command, const std::function<CommandOutcome()>& body) {
  std::vector<Answer> received;
  {
    shell::Reply reply(std::string(command),
                       [&received](bool ok, OrderedJson value) { received.push_back({ok, std::move(value)}); });
    answer_sync_command(command, body, reply);
  }
  return received;
}

TEST(SyncCommands, AThrowingBodyIsAnsweredAndTheNextCallsStillAre) {
  ::testing::internal::CaptureStderr();
  const auto thrown = answer("get_captures_dir", []() -> CommandOutcome {
    throw std::runtime_error("folder vanished");
  });
  const auto thrown_other = answer("corner_get_view", []() -> CommandOutcome { throw 42; });
  const auto fine = answer("session_state", []() -> CommandOutcome { return OrderedJson{{"active", false}}; });
  const auto refused = answer("open_system_url", []() -> CommandOutcome {
    return std::unexpected(OrderedJson("Blocked disallowed URL scheme"));
  });
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(thrown.size(), 1u) << "answered exactly once";
  EXPECT_FALSE(thrown[0].ok);
  EXPECT_EQ(thrown[0].value, OrderedJson("Command get_captures_dir failed: folder vanished"));
  ASSERT_EQ(thrown_other.size(), 1u);
  EXPECT_FALSE(thrown_other[0].ok);
  EXPECT_EQ(thrown_other[0].value, OrderedJson("Command corner_get_view failed: unknown error"));

  ASSERT_EQ(fine.size(), 1u);
  EXPECT_TRUE(fine[0].ok);
  EXPECT_EQ(fine[0].value, (OrderedJson{{"active", false}}));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0].ok);
  EXPECT_EQ(refused[0].value, OrderedJson("Blocked disallowed URL scheme"));

  EXPECT_EQ(diagnostics,
            "[kavro-commands] command get_captures_dir failed: folder vanished\n"
            "[kavro-commands] command corner_get_view failed: unknown error\n");
}

}  // namespace
}  // namespace kavro::app
