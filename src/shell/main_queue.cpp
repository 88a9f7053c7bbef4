#include "shell/main_queue.h"

#include <glib.h>

#include <utility>

namespace kavro::shell {

namespace {
using Holder = std::shared_ptr<MainQueue>;
}

bool MainQueue::post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;  // `job` is destroyed on return, outside the lock
    jobs_.push_back(std::move(job));
    if (!scheduled_) {
      scheduled_ = true;
      schedule = true;
    }
  }
  if (schedule) {
    // The idle source keeps the queue alive until it has run.
    g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&MainQueue::drain),
                    new Holder(shared_from_this()),
                    [](gpointer data) { delete static_cast<Holder*>(data); });
  }
  return true;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

int MainQueue::drain(void* data) {
  (*static_cast<Holder*>(data))->run_batch();
  return G_SOURCE_REMOVE;
}

void MainQueue::run_batch() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
    scheduled_ = false;
    if (closed_) return;
  }
  // Jobs queued while this batch runs go to a later batch, after every job of this one.
  while (!batch.empty()) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    auto job = std::move(batch.front());
    batch.pop_front();
    job();
  }
}

}  // namespace kavro::shell
