#pragma once
// Jobs for the main thread, run in the order they were queued, from GLib's main loop. Replies to page
// commands and events for the pages both pass through one queue, so a page sees them in the order
// native code made them: this is the JobQueue the shell gives its bridge (job_queue.h).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/job_queue.h"

namespace kavro::shell {

class MainQueue final : public JobQueue, public std::enable_shared_from_this<MainQueue> {
 public:
  // Any thread. A job queued after close() is dropped at once (answers false).
  bool post(std::function<void()> job) override;
  // Main thread. Drops what is queued; later posts are dropped.
  void close();

 private:
  static int drain(void* data);
  void run_batch();

  std::mutex mutex_;  // guards jobs_, scheduled_ and closed_; never held while a job runs; taken alone
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace kavro::shell
