// The registry's count of finishing lessons: what a lesson start, a quit and an update install wait
// for. Each token counts one lesson until it goes; both waits end as the last one goes.
#include <chrono>
#include <future>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "session/lesson.h"
#include "support/test_time.h"

namespace kavro::session {
namespace {

using namespace std::chrono_literals;

TEST(LessonRegistryTest, EachTokenCountsOneFinishingLessonUntilItGoes) {
  LessonRegistry lessons;
  EXPECT_EQ(lessons.finishing(), 0u);
  LessonRegistry::Finishing unused;  // counts nothing, and its end changes nothing
  auto first = lessons.finishing_begins();
  auto second = lessons.finishing_begins();
  EXPECT_EQ(lessons.finishing(), 2u);
  LessonRegistry::Finishing moved = std::move(first);  // a move hands the count on, not twice
  EXPECT_EQ(lessons.finishing(), 2u);
  moved = std::move(second);  // the token it held ends
  EXPECT_EQ(lessons.finishing(), 1u);
  unused = {};
  EXPECT_EQ(lessons.finishing(), 1u);
  moved = {};
  EXPECT_EQ(lessons.finishing(), 0u);
}

TEST(LessonRegistryTest, ABlockingWaitEndsWhenTheLastFinishingLessonEnds) {
  LessonRegistry lessons;
  EXPECT_TRUE(lessons.wait_finished(0ms)) << "nothing finishing: no wait";
  auto first = lessons.finishing_begins();
  auto second = lessons.finishing_begins();
  EXPECT_FALSE(lessons.wait_finished(0ms)) << "a limit that has passed answers false while one finishes";

  auto waited = std::async(std::launch::async, [&] { return lessons.wait_finished(test::hang_limit()); });
  first = {};
  second = {};
  ASSERT_EQ(waited.wait_for(test::hang_limit()), std::future_status::ready);
  EXPECT_TRUE(waited.get());
}

TEST(LessonRegistryTest, ATaskAwaitsTheLastFinishingLessonWithoutHoldingAThread) {
  Runtime rt;
  LessonRegistry lessons;
  auto finishing = lessons.finishing_begins();
  auto expired = rt.spawn("expired", lessons.finished(0ms)).wait_for(test::hang_limit());
  ASSERT_TRUE(expired && *expired);
  EXPECT_FALSE(**expired) << "a limit that has passed answers false while one finishes";

  auto task = rt.spawn("wait-finished", lessons.finished(test::hang_limit()));
  finishing = {};
  auto ended = task.wait_for(test::hang_limit());
  ASSERT_TRUE(ended && *ended);
  EXPECT_TRUE(**ended);
  rt.shutdown();
}

}  // namespace
}  // namespace kavro::session
