// The page bridge without GTK, GLib or a web view. This executable links the bridge's library alone,
// so its link shows that the bridge needs no main loop: replies go through a plain queue of the
// test's own, run by hand on the main thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/command.h"
#include "shell/job_queue.h"
#include "common/main_thread.h"

namespace {

using namespace kavro::shell;
using kavro::Json;
using kavro::OrderedJson;
using kavro::on_main_thread;

// Jobs in the order they were posted, run when the test says so.
class PlainQueue final : public JobQueue {
 public:
  bool post(std::function<void()> job) override {  // any thread
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    return true;
  }
  // Main thread: runs what was posted so far, in order.
  void run() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(jobs_);
    }
    for (auto& job : batch) job();
  }

 private:
  std::mutex mutex_;  // guards jobs_; never held while a job runs
  std::deque<std::function<void()>> jobs_;
};

BridgeMessage command_message(std::string command, Json args = Json::object()) {
  return BridgeMessage{.window = "main", .from_own_page = true, .token = "tok", .command = std::move(command),
                       .body64 = std::nullopt, .headers = {}, .args = std::move(args)};
}

// A command's reply goes through the queue even when it is settled at once on the main thread, so
// it reaches the page after the events queued before it and before those queued after it; a reply
// settled later on a worker takes its place at that moment.
TEST(Bridge, RepliesComeThroughTheQueueInOrderWithEvents) {
  auto queue = std::make_shared<PlainQueue>();
  std::vector<std::string> page;  // what the page receives, in order
  Bridge bridge("tok", queue, [&](std::uint64_t id, std::string text) { page.push_back(fmt::format("{} {}", id, text)); });
  Reply held;
  bridge.set_command_handler([&](CommandRequest& request, Reply& reply) {
    if (request.command == "echo") return reply.resolve(std::get<Json>(request.payload));
    if (request.command == "later") {
      held = std::move(reply);
      return true;
    }
    return false;
  });
  auto event = [&](std::string name) { queue->post([&page, name] { page.push_back(name); }); };

  event("event a");
  ASSERT_TRUE(bridge.handle(1, command_message("echo", Json{{"n", 1}})));
  EXPECT_TRUE(page.empty()) << "a reply settled at once still waits its turn in the queue";
  ASSERT_TRUE(bridge.handle(2, command_message("later")));
  ASSERT_TRUE(bridge.handle(3, command_message("nope")));
  event("event b");
  std::thread([&] { EXPECT_TRUE(held.resolve("done")); }).join();
  event("event c");
  queue->run();

  EXPECT_EQ(page, (std::vector<std::string>{
                      "event a",
                      R"(1 {"ok":true,"value":{"n":1}})",
                      R"(3 {"ok":false,"error":"Command nope not found"})",
                      "event b",
                      R"(2 {"ok":true,"value":"done"})",
                      "event c",
                  }));
}

// The bridge holds its queue weakly: once the queue is gone (the shell stopped), a reply settled
// later, from any thread, or dropped unanswered, goes nowhere and breaks nothing.
TEST(Bridge, AReplyAfterTheQueueIsGoneGoesNowhere) {
  auto queue = std::make_shared<PlainQueue>();
  std::vector<std::uint64_t> answered;
  Bridge bridge("tok", queue, [&](std::uint64_t id, std::string) { answered.push_back(id); });
  std::vector<Reply> held;
  bridge.set_command_handler([&](CommandRequest& request, Reply& reply) {
    if (request.command == "echo") return reply.resolve(nullptr);
    held.push_back(std::move(reply));
    return true;
  });
  ASSERT_TRUE(bridge.handle(1, command_message("later")));
  ASSERT_TRUE(bridge.handle(2, command_message("later")));
  ASSERT_TRUE(bridge.handle(3, command_message("later")));
  std::weak_ptr<PlainQueue> watch = queue;
  queue.reset();
  ASSERT_TRUE(watch.expired()) << "neither the bridge nor a pending reply keeps the queue";

  EXPECT_TRUE(held[0].resolve("late"));
  std::thread([&] { EXPECT_TRUE(held[1].reject("late")); }).join();
  held.pop_back();  // dropped unanswered
  EXPECT_TRUE(bridge.handle(4, command_message("echo")));
  EXPECT_TRUE(bridge.handle(5, command_message("nope")));
  EXPECT_TRUE(answered.empty());
}

TEST(Reply, SettlesExactlyOnce) {
  std::vector<std::pair<bool, kavro::Json>> answers;
  auto sink = [&answers](bool ok, kavro::Json value) { answers.emplace_back(ok, std::move(value)); };
  {
    Reply reply("echo", sink);
    EXPECT_TRUE(reply.pending());
    EXPECT_TRUE(reply.resolve({{"a", 1}}));
    EXPECT_FALSE(reply.reject("late"));
    EXPECT_FALSE(reply.pending());
  }
  {
    Reply dropped("forgotten", sink);
  }
  {
    Reply first("moved", sink);
    Reply second = std::move(first);
    EXPECT_FALSE(first.resolve(1));  // NOLINT(bugprone-use-after-move): moved-from answers nothing
    EXPECT_TRUE(second.reject(kavro::Json{{"kind", "auth"}}));
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], std::make_pair(true, kavro::Json{{"a", 1}}));
  EXPECT_EQ(answers[1], std::make_pair(false, kavro::Json("Command forgotten returned no answer")));
  EXPECT_EQ(answers[2], std::make_pair(false, kavro::Json{{"kind", "auth"}}));
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

TEST(Bridge, EnvelopeKeepsTheMembersInTheOrderTheyWereWritten) {
  EXPECT_EQ(Bridge::envelope(true, OrderedJson{{"zeta", 1}, {"alpha", OrderedJson{{"y", 2}, {"x", 3}}}}),
            R"({"ok":true,"value":{"zeta":1,"alpha":{"y":2,"x":3}}})");
  EXPECT_EQ(Bridge::envelope(false, OrderedJson{{"kind", "network"}, {"detail", "d"}}),
            R"({"ok":false,"error":{"kind":"network","detail":"d"}})");
  // Pure ASCII, invalid UTF-8 replaced rather than thrown.
  EXPECT_EQ(Bridge::envelope(true, OrderedJson("\xc3\xa9\xff")), "{\"ok\":true,\"value\":\"\\u00e9\\ufffd\"}");
}

TEST(Bridge, RefusesMessagesWithoutTheTokenOrFromOtherPages) {
  std::vector<std::uint64_t> answered;
  auto queue = std::make_shared<PlainQueue>();
  Bridge bridge("0123abcd", queue, [&](std::uint64_t id, std::string) { answered.push_back(id); });
  bool called = false;
  bridge.set_command_handler([&](CommandRequest&, Reply&) { return called = true; });
  BridgeMessage good{.window = "main", .from_own_page = true, .token = "0123abcd", .command = "get_settings",
                     .body64 = std::nullopt, .headers = {}, .args = Json::object()};
  struct Case {
    const char* name;
    BridgeMessage message;
  } cases[] = {{"wrong token", good}, {"shorter token", good}, {"no token", good},
               {"other page", good}, {"no command", good}, {"empty command", good}};
  cases[0].message.token = "0123abce";
  cases[1].message.token = "0123abc";
  cases[2].message.token.reset();
  cases[3].message.from_own_page = false;
  cases[4].message.command.reset();
  cases[5].message.command = "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(bridge.handle(1, c.message));
  }
  EXPECT_FALSE(called);
  queue->run();
  EXPECT_TRUE(answered.empty());
  EXPECT_TRUE(bridge.handle(2, good));
  EXPECT_TRUE(called);
  queue->run();
  EXPECT_EQ(answered, std::vector<std::uint64_t>{2});
}

TEST(Bridge, RawBodiesArriveAsTheirBytesAndBadBase64IsRefused) {
  auto queue = std::make_shared<PlainQueue>();
  Bridge bridge("tok", queue, [](std::uint64_t, std::string) {});
  std::optional<RawBody> seen;
  bridge.set_command_handler([&](CommandRequest& request, Reply&) {
    seen = std::get<RawBody>(request.payload);
    return true;
  });
  struct Case {
    std::string body64;
    std::optional<std::string> bytes;  // nothing: refused
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"AP/+gA==", std::string("\x00\xff\xfe\x80", 4)},
      {"QUJDRA==", "ABCD"},
      {"QUJD RA==", std::nullopt},  // a space
      {"QUJDRA=", std::nullopt},    // length
      {"QQ=A", std::nullopt},       // padding inside
      {"====", std::nullopt},
      {"QUJD-_==", std::nullopt},   // the URL alphabet
      {"Q===", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body64);
    seen.reset();
    BridgeMessage message{.window = "main", .from_own_page = true, .token = "tok", .command = "stage",
                          .body64 = c.body64, .headers = Json{{"X-Stage-Id", "a"}}, .args = Json(nullptr)};
    EXPECT_TRUE(bridge.handle(1, message));
    if (!c.bytes) {
      EXPECT_FALSE(seen);
      continue;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(std::string(seen->bytes.begin(), seen->bytes.end()), *c.bytes);
    EXPECT_EQ(seen->headers, (std::map<std::string, std::string>{{"x-stage-id", "a"}}));
  }
}

// A function claimed for the main thread ends the program, naming itself, when a worker calls it.
TEST(MainThreadDeathTest, AMainThreadOnlyCallFromAWorkerEndsTheProgramNamingIt) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#endif
  EXPECT_TRUE(on_main_thread());
  bool worker_on_main = true;
  std::thread([&] { worker_on_main = on_main_thread(); }).join();
  EXPECT_FALSE(worker_on_main);

  auto queue = std::make_shared<PlainQueue>();
  Bridge bridge("tok", queue, [](std::uint64_t, std::string) {});
  EXPECT_FALSE(bridge.listens("main", "seq"));
  EXPECT_DEATH(std::thread([&] { (void)bridge.listens("main", "seq"); }).join(),
               "Bridge::listens.* runs on the main thread only");
}

}  // namespace
