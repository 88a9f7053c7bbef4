#include "platform/probes.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "common/text.h"
#include "platform/gobject_ptr.h"

namespace kavro::platform {
namespace {

// Marks that servers leave in the environment of the sessions they start: OpenSSH, xrdp, X2Go and
// Chrome Remote Desktop.
constexpr std::array<const char*, 6> kRemoteMarks{"SSH_CONNECTION", "SSH_CLIENT",  "SSH_TTY",
                                                  "XRDP_SESSION",   "X2GO_SESSION", "CHROME_REMOTE_DESKTOP_SESSION"};

struct CloseConnection {
  void operator()(GDBusConnection* bus) const { g_dbus_connection_close(bus, nullptr, nullptr, nullptr); }
};

// Cancels `cancel` when `deadline` passes while it lives. Its own thread sleeps until then; the
// destructor wakes it and waits for it.
class CancelAt {
 public:
  CancelAt(GCancellable* cancel, std::chrono::steady_clock::time_point deadline)
      : thread_([this, cancel, deadline] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_until(lock, deadline, [this] { return done_; })) g_cancellable_cancel(cancel);
        }) {}
  CancelAt(const CancelAt&) = delete;
  CancelAt& operator=(const CancelAt&) = delete;
  ~CancelAt() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;               // guards done_
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

LinuxProbeSources system_probe_sources() {
  LinuxProbeSources sources;
  sources.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return sources;
}

LinuxProbes::LinuxProbes(LinuxProbeSources sources) : sources_(std::move(sources)) {}

bool LinuxProbes::remote_session() {
  if (sources_.env && remote_session_environment(sources_.env)) return true;
  return logind_session_remote(sources_.logind_bus_address, sources_.logind_timeout).value_or(false);
}

std::optional<std::string> LinuxProbes::session_name() {
  if (!sources_.env) return std::nullopt;
  std::optional<std::string> value = sources_.env("SESSIONNAME");
  if (!value || sanitize_utf8(*value) != *value) return std::nullopt;
  return value;
}

bool remote_session_environment(const std::function<std::optional<std::string>(const char* name)>& env) {
  for (const char* mark : kRemoteMarks) {
    std::optional<std::string> value = env(mark);
    if (value && !value->empty()) return true;
  }
  return false;
}

std::optional<bool> logind_session_remote(const std::string& bus_address, std::chrono::milliseconds timeout) {
  GError* raw_error = nullptr;
  GCharPtr address;
  if (bus_address.empty()) {
    address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error));
  } else {
    address.reset(g_strdup(bus_address.c_str()));
  }
  GErrorPtr error(raw_error);
  if (!address) return std::nullopt;

  // A connection of our own, closed again at once: the probe runs rarely, from any thread (the main
  // thread among them), so every step shares one deadline. The handshake is cut off by cancelling
  // it; the bus's greeting ("Hello") is sent here rather than by GIO, which waits for it unbounded.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto remaining_ms = [deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<gint>(std::max<std::int64_t>(1, left.count()));
  };
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  GObjectPtr<GDBusConnection> bus;
  {
    CancelAt watchdog(cancel.get(), deadline);
    raw_error = nullptr;
    bus.reset(g_dbus_connection_new_for_address_sync(address.get(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                     nullptr, cancel.get(), &raw_error));
    error.reset(raw_error);
  }
  if (!bus) return std::nullopt;
  // Closed however the probe ends; the close does not wait for the bus.
  const std::unique_ptr<GDBusConnection, CloseConnection> closer(bus.get());

  raw_error = nullptr;
  GVariantPtr hello(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, remaining_ms(), nullptr, &raw_error));
  error.reset(raw_error);
  if (!hello) return std::nullopt;

  raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.login1.Session", "Remote"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(), nullptr, &raw_error));
  error.reset(raw_error);
  if (!reply) return std::nullopt;

  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  GVariantPtr value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

}  // namespace kavro::platform
