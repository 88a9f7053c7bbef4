#pragma once
// Owning pointers for GLib objects: one reference, given back in the destructor. Move-only, so a
// reference is neither leaked on an early return nor dropped twice. Shell-internal (includes GLib).
//
//   GObjectPtr<WebKitSettings> settings(webkit_settings_new());        // adopts the new reference
//   GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::ref(ctx);   // takes one of its own
#include <glib-object.h>

#include <utility>

namespace kavro::shell {

template <class T>
void unref_gobject(T* object) {
  g_object_unref(object);
}

// `Release` gives back one reference; GObjects by default, boxed types name their own unref.
template <class T, auto Release = &unref_gobject<T>>
class GOwned {
 public:
  GOwned() = default;
  explicit GOwned(T* adopted) : ptr_(adopted) {}
  ~GOwned() { reset(); }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  GOwned(GOwned&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GOwned& operator=(GOwned&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  // A GObject the caller does not own: this pointer takes a reference of its own.
  static GOwned ref(T* borrowed)
    requires(Release == &unref_gobject<T>)
  {
    return GOwned(borrowed != nullptr ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
  }

  void reset(T* adopted = nullptr) {
    if (T* old = std::exchange(ptr_, adopted); old != nullptr) Release(old);
  }
  T* get() const { return ptr_; }
  T* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

template <class T>
using GObjectPtr = GOwned<T>;

}  // namespace kavro::shell
