#pragma once
// Owning pointers for GLib objects: one reference, given back in the destructor. Move-only, so a
// reference is neither leaked on an early return nor dropped twice. It includes GLib: for the
// sources of src/platform/ and src/shell/ only, never for a header that other areas include.
//
//   GObjectPtr<WebKitSettings> settings(webkit_settings_new());        // adopts the new reference
//   GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::ref(ctx);   // takes one of its own
//   GErrorPtr error(raw_error);                                          // freed with g_error_free
#include <glib-object.h>

#include <string>
#include <string_view>
#include <utility>

namespace kavro::platform {

template <class T>
void unref_gobject(T* object) {
  g_object_unref(object);
}

// `Release` gives the pointer back: g_object_unref for GObjects by default; boxed types, errors,
// variants and text name their own.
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
using GErrorPtr = GOwned<GError, &g_error_free>;
using GVariantPtr = GOwned<GVariant, &g_variant_unref>;
// Text that GLib (or a library on it) allocated and the caller must g_free.
using GCharPtr = GOwned<gchar, &g_free>;

// The message of an error that a GLib call handed over, which this frees; `fallback` when there is
// no error or it has no message.
inline std::string take_error_message(GError* raw, std::string_view fallback) {
  const GErrorPtr error(raw);
  if (!error || error.get()->message == nullptr) return std::string(fallback);
  return error.get()->message;
}

}  // namespace kavro::platform
