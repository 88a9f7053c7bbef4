#pragma once
// Memory that held lesson audio, a screen image or a secret is overwritten with zeros before it goes
// back to the allocator. One owning buffer (WipedBuffer), one guard for a working vector that is
// reused between calls (ScopedWipe), and the zeroing itself (wipe_allocation, wipe, wipe_bytes), which the
// optimiser may not drop. Any thread, one at a time per buffer.
#include <string.h>

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavro {

// Zeros `bytes` in a way the compiler keeps even when the memory is freed right after.
inline void wipe_bytes(void* data, std::size_t size) noexcept {
  if (size != 0) ::explicit_bzero(data, size);
}

// Zeros the values in `values` (samples, pixels, bytes: anything trivially copyable).
template <class T>
void wipe(std::span<T> values) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && !std::is_const_v<T>);
  wipe_bytes(values.data(), values.size_bytes());
}

// Zeros a vector's whole allocation, the part beyond its length included, and empties it; the
// allocation itself stays.
template <class T>
void wipe_allocation(std::vector<T>& values) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  if (values.capacity() == 0) return;
  // Growing to the capacity never reallocates; it makes every allocated element part of the vector
  // so that it may be overwritten.
  values.resize(values.capacity());
  wipe_bytes(values.data(), values.size() * sizeof(T));
  values.clear();
}

// A vector whose whole allocation, not only its length, is zeroed before the memory is released,
// whichever path releases it (`wipe`, assignment, destruction, also a task torn down midway).
// Move-only; a moved-from buffer is empty.
template <class T>
class WipedBuffer {
 public:
  WipedBuffer() = default;
  // Takes over the vector's allocation without copying it.
  explicit WipedBuffer(std::vector<T>&& values) noexcept : values_(std::move(values)) {}
  WipedBuffer(WipedBuffer&& other) noexcept : values_(std::move(other.values_)) { other.values_.clear(); }
  WipedBuffer& operator=(WipedBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      // The old (zeroed) allocation is freed by the move; the new one is taken over as it is.
      values_ = std::move(other.values_);
      other.values_.clear();
    }
    return *this;
  }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { wipe(); }

  // A copy of `values` in a buffer of its own.
  static WipedBuffer copy_of(std::span<const T> values) {
    return WipedBuffer(std::vector<T>(values.begin(), values.end()));
  }

  std::span<const T> view() const { return values_; }
  // The values, to be written where they lie.
  std::span<T> view() { return values_; }
  std::size_t size() const { return values_.size(); }
  std::size_t capacity() const { return values_.capacity(); }
  bool empty() const { return values_.empty(); }

  // Zeros the whole allocation and sets the length to 0. The allocation itself stays (zeroed) until
  // the buffer is destroyed or assigned.
  void wipe() noexcept { wipe_allocation(values_); }

  // The whole allocation, the part beyond the length included: lets a check see that a wipe
  // reached every element.
  std::span<const T> allocation() const { return {values_.data(), values_.capacity()}; }

 private:
  std::vector<T> values_;
};

// Zeros a working vector's whole allocation when the scope ends, however it ends; the vector keeps
// its allocation for the next call.
template <class T>
class ScopedWipe {
 public:
  explicit ScopedWipe(std::vector<T>& values) : values_(values) {}
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;
  ~ScopedWipe() { wipe_allocation(values_); }

 private:
  std::vector<T>& values_;
};

}  // namespace kavro
