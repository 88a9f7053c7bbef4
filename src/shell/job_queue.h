#pragma once
// Where the page bridge posts its replies: jobs that run later on the main thread, one at a time, in
// the order they were posted. The shell's MainQueue (main_queue.h) is the one in the program; the
// bridge's tests put a plain queue of their own here, which shows the bridge needs no main loop.
//
// A job posted from the main thread runs later too, never inside post(): a reply settled at once
// then still comes after the events queued before it. The bridge holds its queue weakly, so a reply
// settled after the queue is gone goes nowhere.
#include <functional>

namespace kavro::shell {

class JobQueue {
 public:
  virtual ~JobQueue() = default;

  // Any thread. Answers whether the queue took `job`; a job it did not take (a closed queue) is
  // dropped without running.
  virtual bool post(std::function<void()> job) = 0;
};

}  // namespace kavro::shell
