#pragma once
// Jobs for the main thread, run in the order they were queued. Replies to page commands and events
// for the pages both pass through one queue, so a page sees them in the order native code made them.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kavro::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // Any thread. A job queued after close() is dropped at once.
  void push(std::function<void()> job);
  // Main thread. Drops what is queued; later pushes are dropped.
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
