#pragma once
// A mutex around a value that remembers when a holder failed while holding it.
//
// Several parts of the program say what a reader does when a lock is "poisoned": fall back to the
// defaults, answer an error text naming the lock, or carry on. The mark is set when an exception
// leaves a scope that holds the guard; it stays until `clear_poison`.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace kavro {

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_.store(true);
    }
    // False only for a guard from `try_lock` that found the lock taken: it holds nothing, and its
    // value must not be touched.
    bool owns_lock() const { return lock_.owns_lock(); }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }
    // Whether the lock was already poisoned when this guard took it.
    bool was_poisoned() const { return was_poisoned_; }
    // Marks the lock poisoned by hand (a holder that failed without throwing).
    void poison() { owner_.poisoned_.store(true); }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load()) {}
    Guard(PoisonLock& owner, std::try_to_lock_t)
        : owner_(owner), lock_(owner.mutex_, std::try_to_lock), exceptions_at_entry_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load()) {}
    PoisonLock& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
    bool was_poisoned_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // any thread
  Guard lock() { return Guard(*this); }
  // any thread; never waits: see Guard::owns_lock
  Guard try_lock() { return Guard(*this, std::try_to_lock); }
  bool is_poisoned() const { return poisoned_.load(); }
  // Marks the lock poisoned from outside it (a failure in work done under another lock).
  void poison() { poisoned_.store(true); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kavro
