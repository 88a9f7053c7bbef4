// Platform facts, permissions and the address allow-list over probe values set by the tests, and the
// Linux probes over a given environment and a stand-in for logind on the test session bus.
#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform_commands.h"
#include "support/test_time.h"
#include "support/temp_dir.h"

namespace kavro::core {
namespace {

using platform::FixedProbes;
using platform::ProbeValues;

TEST(ParseBuildNumber, AcceptsOnlyPlausibleBuilds) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"22631", 22631u},    {" 19045\t", 19045u},     {"+22000", 22000u},         {"10000", 10000u},
      {"9600", std::nullopt}, {"", std::nullopt},     {"+", std::nullopt},        {"abc", std::nullopt},
      {"22631a", std::nullopt}, {"-22631", std::nullopt}, {"++22631", std::nullopt}, {"4294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt}, {"22 631", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_build_number(text), expected) << "'" << text << "'";
}

TEST(PlatformInfo, BuildFallsBackAndProtectionNeedsALocalConsole) {
  struct Case {
    std::optional<std::string> build;
    bool remote;
    std::optional<std::string> session;
    bool protection_available;
    std::uint32_t win_build;
    bool local;
    bool protection;
  };
  const Case cases[] = {
      {"22631", false, std::nullopt, true, 22631, true, true},
      {"9600", false, std::nullopt, true, 19041, true, true},
      {"", false, std::nullopt, true, 19041, true, true},
      {"n/a", false, std::nullopt, true, 19041, true, true},
      {std::nullopt, false, "Console", true, 19041, true, true},
      {"19041", true, std::nullopt, true, 19041, false, false},
      {"19041", false, "RDP-Tcp#0", true, 19041, false, false},
      {"18363", false, std::nullopt, true, 18363, true, false},
      // This system: no build, and no content protection at all.
      {std::nullopt, false, std::nullopt, false, 19041, true, false},
  };
  for (const auto& c : cases) {
    FixedProbes probes(ProbeValues{c.build, c.remote, c.session, {}, c.protection_available});
    const OrderedJson info = get_platform_info(probes);
    EXPECT_EQ(info["winBuild"], c.win_build);
    EXPECT_EQ(info["localConsoleSession"], c.local);
    EXPECT_EQ(info["contentProtectionSupported"], c.protection) << dump_json(info);
  }
  FixedProbes probes;
  EXPECT_EQ(dump_json(get_platform_info(probes)),
            R"({"platform":"linux","arch":"x86_64","winBuild":19041,"contentProtectionSupported":false,)"
            R"("localConsoleSession":true,"appVersion":"0.1.11"})");
}

TEST(Permissions, MicFollowsTheConsentValues) {
  FixedProbes probes;
  EXPECT_EQ(dump_json(get_permissions_status(probes)), R"({"mic":"granted","screen":"granted"})");
  probes.values.mic_consent = {" Deny ", "Allow", "Allow"};
  EXPECT_EQ(get_permissions_status(probes)["mic"], "restricted");
  probes.values.mic_consent = {"Allow", "DENY", std::nullopt};
  EXPECT_EQ(request_permissions(probes)["mic"], "denied");
  EXPECT_EQ(mic_consent_status(probes), "denied");
}

std::function<std::optional<std::string>(const char*)> env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A bus address where nothing listens: logind cannot be asked.
platform::LinuxProbeSources without_logind(std::map<std::string, std::string> vars) {
  return {env_of(std::move(vars)), "unix:path=/nonexistent/kavro-test-bus", std::chrono::milliseconds(500)};
}

TEST(LinuxProbes, RemoteSessionsFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool remote;
  };
  const Case cases[] = {
      {{}, false},
      {{{"SSH_CONNECTION", "10.0.0.2 51000 10.0.0.1 22"}}, true},
      {{{"SSH_CLIENT", "10.0.0.2 51000 22"}}, true},
      {{{"SSH_TTY", "/dev/pts/1"}}, true},
      {{{"XRDP_SESSION", "1"}}, true},
      {{{"X2GO_SESSION", "host-50-1700000000_stDGNOME_dp24"}}, true},
      {{{"CHROME_REMOTE_DESKTOP_SESSION", "1"}}, true},
      {{{"SSH_CONNECTION", ""}}, false},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, false},
  };
  for (const auto& c : cases) {
    platform::LinuxProbes probes(without_logind(c.env));
    EXPECT_EQ(probes.remote_session(), c.remote) << (c.env.empty() ? "(empty)" : c.env.begin()->first);
    EXPECT_EQ(check_local_console_session(probes), !c.remote);
  }
}

TEST(LinuxProbes, SessionNameAndTheFixedAnswers) {
  platform::LinuxProbes named(without_logind({{"SESSIONNAME", "RDP-Tcp#2"}}));
  EXPECT_EQ(named.session_name(), "RDP-Tcp#2");
  EXPECT_FALSE(check_local_console_session(named));
  platform::LinuxProbes invalid(without_logind({{"SESSIONNAME", "RDP-\xff"}}));
  EXPECT_EQ(invalid.session_name(), std::nullopt);  // not valid UTF-8: absent
  EXPECT_TRUE(check_local_console_session(invalid));

  platform::LinuxProbes probes(without_logind({}));
  const OrderedJson info = get_platform_info(probes);
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["winBuild"], kFallbackBuild);
  EXPECT_EQ(info["contentProtectionSupported"], false);
  EXPECT_EQ(info["localConsoleSession"], true);
  EXPECT_EQ(get_permissions_status(probes)["mic"], "granted");
}

// Stands in for logind on a bus: owns org.freedesktop.login1 and answers the "Remote" property of
// /org/freedesktop/login1/session/auto, on a thread with its own main context.
class FakeLogind {
 public:
  FakeLogind(const std::string& address, bool remote) : remote_(remote) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ok_ = started.get();
  }
  ~FakeLogind() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;
  bool ok() const { return ok_; }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer self) {
    if (std::string_view(name) != "Remote") return nullptr;
    return g_variant_new_boolean(static_cast<FakeLogind*>(self)->remote_ ? TRUE : FALSE);
  }

  void run(const std::string& address, std::promise<bool>& ready) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool ok = bus != nullptr;
    guint registration = 0;
    GDBusNodeInfo* node = nullptr;
    if (ok) {
      node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.login1.Session'>"
          "<property name='Remote' type='b' access='read'/></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable{nullptr, &FakeLogind::get_property, nullptr, {}};
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/login1/session/auto",
                                                       node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      ok = registration != 0 && answer == 1;  // primary owner
    }
    loop_ = g_main_loop_new(ctx, FALSE);
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  bool remote_;
  bool ok_ = false;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// A message bus of the test's own (dbus-daemon with the session configuration), ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    if (FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r")) {
      char line[512];
      if (std::fgets(line, sizeof line, out) != nullptr) address_ = std::string(line, std::strcspn(line, "\n"));
      if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
      pclose(out);
    }
  }
  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

TEST(LinuxProbes, AsksLogindWhetherTheSessionIsRemote) {
  PrivateBus private_bus;
  ASSERT_FALSE(private_bus.address().empty()) << "dbus-daemon did not start";
  const char* bus = private_bus.address().c_str();
  EXPECT_EQ(platform::logind_session_remote("unix:path=/nonexistent/kavro-test-bus", std::chrono::milliseconds(500)),
            std::nullopt);
  // Nobody owns the name on this bus yet.
  EXPECT_EQ(platform::logind_session_remote(bus, std::chrono::milliseconds(2000)), std::nullopt);

  // One test holds the name at a time: both answers are checked here, one after the other.
  for (bool remote : {true, false}) {
    FakeLogind logind(bus, remote);
    ASSERT_TRUE(logind.ok());
    EXPECT_EQ(platform::logind_session_remote(bus, std::chrono::milliseconds(2000)), remote);
    platform::LinuxProbes probes({env_of({}), bus, std::chrono::milliseconds(2000)});
    EXPECT_EQ(probes.remote_session(), remote);
    EXPECT_EQ(get_platform_info(probes)["localConsoleSession"], !remote);
  }
}

// A bus that takes the connection and then stops answering: in the handshake, or after it (the
// greeting every bus client sends first goes unanswered).
class StuckBus {
 public:
  enum class StopsAt { handshake, greeting };

  explicit StuckBus(StopsAt stops_at) : stops_at_(stops_at) {
    const std::string path = (folder_.path() / "bus").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0) {
      throw std::runtime_error("the stuck bus cannot listen");
    }
    address_ = "unix:path=" + path;
    thread_ = std::thread([this] { serve(); });
  }
  StuckBus(const StuckBus&) = delete;
  StuckBus& operator=(const StuckBus&) = delete;
  ~StuckBus() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  const std::string& address() const { return address_; }

 private:
  void serve() {
    int client = -1;
    std::string said;
    while (!stop_) {
      pollfd fd{client >= 0 ? client : listener_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      if (client < 0) {
        client = accept(listener_, nullptr, nullptr);
        continue;
      }
      char buffer[512];
      const ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      if (stops_at_ == StopsAt::handshake) continue;  // reads everything, answers nothing
      said.append(buffer, static_cast<std::size_t>(got));
      // Just enough of the bus's side of the handshake to let a client through, then silence.
      for (std::size_t end; (end = said.find("\r\n")) != std::string::npos; said.erase(0, end + 2)) {
        const std::string line = said.substr(0, end);
        std::string answer;
        if (line.find("AUTH EXTERNAL") != std::string::npos) {
          answer = "OK 0123456789abcdef0123456789abcdef\r\n";
        } else if (line.find("AUTH") != std::string::npos) {
          answer = "REJECTED EXTERNAL\r\n";
        }
        if (line.starts_with("NEGOTIATE_UNIX_FD")) answer = "ERROR\r\n";
        if (!answer.empty()) (void)!write(client, answer.data(), answer.size());
      }
    }
    if (client >= 0) close(client);
  }

  StopsAt stops_at_;
  test::TempDir folder_;
  std::string address_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The probe runs on the main thread for the platform facts: a stuck bus must not hold it.
TEST(LinuxProbes, AStuckBusIsGivenUpWithinTheProbesTime) {
  for (auto stops_at : {StuckBus::StopsAt::handshake, StuckBus::StopsAt::greeting}) {
    SCOPED_TRACE(stops_at == StuckBus::StopsAt::handshake ? "handshake" : "greeting");
    StuckBus bus(stops_at);
    // On its own thread, so that a probe that never returns fails the test instead of hanging it.
    auto answer = std::make_shared<std::promise<std::optional<bool>>>();
    auto answered = answer->get_future();
    std::thread([answer, address = bus.address()] {
      answer->set_value(platform::logind_session_remote(address, std::chrono::milliseconds(300)));
    }).detach();
    ASSERT_EQ(answered.wait_for(test::hang_limit()), std::future_status::ready) << "the probe did not give up";
    EXPECT_EQ(answered.get(), std::nullopt);
  }
}

TEST(OpenSystemUrl, OnlyAllowedAddressesReachTheDesktop) {
  struct Case {
    const char* target;
    const char* launched;  // nullptr: blocked
  };
  const Case cases[] = {
      {"  https://kavro.app/help?x=1  ", "https://kavro.app/help?x=1"},
      {"https://", "https://"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:1420/index.html#top", "http://localhost:1420/index.html#top"},
      {"http://localhost/path", "http://localhost/path"},
      {"http://localhost?q", "http://localhost?q"},
      {"http://localhost#f", "http://localhost#f"},
      {"http://localhost:", "http://localhost:"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      // Another host behind an allowed beginning.
      {"http://localhost.evil.example/", nullptr},
      {"http://localhost@evil.example", nullptr},
      {"http://localhost:80@evil.example/", nullptr},
      {"http://localhost:pass@evil.example/", nullptr},
      {"http://127.0.0.1.nip.io/", nullptr},
      {"http://127.0.0.10/", nullptr},
      {"http://localhost\\@evil.example", nullptr},
      // Other schemes and hosts.
      {"HTTPS://kavro.app", nullptr},
      {"Http://localhost", nullptr},
      {"http://kavro.app", nullptr},
      {"file:///etc/passwd", nullptr},
      {"mailto:tutor@example.com", nullptr},
      {"javascript:alert(1)", nullptr},
      {"-https://kavro.app", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> launched;
    auto result = open_system_url(
        [&](const std::string& url) -> std::expected<void, std::string> {
          launched.push_back(url);
          return {};
        },
        c.target);
    if (c.launched != nullptr) {
      ASSERT_TRUE(result) << c.target << ": " << result.error();
      EXPECT_TRUE(result->is_null());
      EXPECT_EQ(launched, std::vector<std::string>{c.launched});
    } else {
      ASSERT_FALSE(result) << c.target;
      EXPECT_EQ(result.error(), "Blocked disallowed URL scheme") << c.target;
      EXPECT_TRUE(launched.empty()) << c.target;
    }
  }
}

// Windows and macOS settings pages pass the allow-list but do not exist here: the page hears so and
// nothing is started.
TEST(OpenSystemUrl, OtherSystemsSettingsPagesAreAnsweredAsMissing) {
  for (const char* target : {"ms-settings:privacy-microphone", " ms-settings:", "x-apple.systempreferences:com.apple.preference.security"}) {
    std::vector<std::string> launched;
    auto result = open_system_url(
        [&](const std::string& url) -> std::expected<void, std::string> {
          launched.push_back(url);
          return {};
        },
        target);
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error(), "This desktop has no such settings page") << target;
    EXPECT_TRUE(launched.empty()) << target;
  }
}

TEST(OpenSystemUrl, ALaunchFailureIsTheAnswer) {
  auto result = open_system_url(
      [](const std::string&) -> std::expected<void, std::string> { return std::unexpected("No such file or directory"); },
      "https://kavro.app");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST(LocalConsoleSession, ReadsTheRemoteFlagAndTheSessionName) {
  struct Case {
    bool remote;
    std::optional<std::string_view> name;
    bool local;
  };
  const Case cases[] = {
      {false, std::nullopt, true},  {false, "Console", true},     {false, "rdp-tcp#3", false},
      {false, "  RDP-Tcp#0 ", false}, {false, "   ", true},        {false, "RDP", true},
      {false, "RDP-", false},        {false, "xrdp-1", true},      {true, "Console", false},
      {true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_local_console_session(c.remote, c.name), c.local)
        << c.remote << " " << (c.name ? std::string(*c.name) : "(none)");
  }
}

TEST(MicConsentVerdict, DenyAnywhereDecides) {
  struct Case {
    std::optional<std::string_view> machine, user, desktop;
    std::string_view verdict;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "granted"},
      {" Deny ", "Allow", "Allow", "restricted"},
      {"Allow", "Allow", "Allow", "granted"},
      {"Allow", "DENY", std::nullopt, "denied"},
      {std::nullopt, std::nullopt, "deny", "denied"},
      {"Deny", "Deny", "Deny", "restricted"},
      {"denied", "Denyy", "", "granted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mic_consent_verdict(c.machine, c.user, c.desktop), c.verdict);
  }
}

}  // namespace
}  // namespace kavro::core
