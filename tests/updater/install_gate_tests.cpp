// The lesson side as the updater sees it: block reasons, the install gate against a lesson start and
// a lesson, and the installer that puts a new executable in place, in a folder of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <fmt/std.h>

#include "core/settings_store.h"
#include "support/test_time.h"
#include "session/lesson_start.h"
#include "session/session_controller.h"
#include "updater/auto_updater.h"
#include "updater/installer.h"
#include "updater/release_signature.h"
#include "support/privileges.h"
#include "support/release_signing.h"
#include "support/temp_dir.h"

// The installer's file calls, intercepted: this test program's own fsync, linkat and rename stand
// before the system's and pass every call straight to the kernel, unless a test has armed a step.
// Then what another process that can write the program's folder could do at that moment is done
// exactly there, before the call goes on.
namespace kavro::updater {
namespace {
namespace fs = std::filesystem;

struct Interception {
  // After a file was flushed: the staged update is written whole.
  std::function<void(const fs::path& flushed)> after_fsync = {};
  // Before a hard link is made; an error number fails the link with it, nothing linked.
  std::function<int(const fs::path& to)> before_link = {};
  // Before a rename.
  std::function<void(const fs::path& from, const fs::path& to)> before_rename = {};
};

// The armed interception; the steps' own calls go straight through.
std::atomic<const Interception*> armed_interception{nullptr};
thread_local bool within_step = false;

// The interception armed for the life of the object.
class Intercepted {
 public:
  explicit Intercepted(Interception steps) : steps_(std::move(steps)) { armed_interception.store(&steps_); }
  Intercepted(const Intercepted&) = delete;
  Intercepted& operator=(const Intercepted&) = delete;
  ~Intercepted() { armed_interception.store(nullptr); }

 private:
  Interception steps_;
};

// The armed interception when it has `step`; none while a step runs on this thread, whose own
// calls go straight through.
template <class Step>
const Interception* armed_for(Step Interception::*step) {
  const Interception* steps = armed_interception.load();
  return steps != nullptr && !within_step && steps->*step ? steps : nullptr;
}

struct RunningStep {
  RunningStep() { within_step = true; }
  RunningStep(const RunningStep&) = delete;
  RunningStep& operator=(const RunningStep&) = delete;
  ~RunningStep() { within_step = false; }
};

}  // namespace
}  // namespace kavro::updater

extern "C" int fsync(int fd) {
  using kavro::updater::Interception;
  const long done = ::syscall(SYS_fsync, fd);
  if (const Interception* steps = kavro::updater::armed_for(&Interception::after_fsync); steps && done == 0) {
    const kavro::updater::RunningStep running;
    std::error_code ec;
    const auto flushed = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!ec) steps->after_fsync(flushed);
  }
  return static_cast<int>(done);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
  using kavro::updater::Interception;
  if (const Interception* steps = kavro::updater::armed_for(&Interception::before_link)) {
    const kavro::updater::RunningStep running;
    if (const int refused = steps->before_link(to); refused != 0) {
      errno = refused;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using kavro::updater::Interception;
  if (const Interception* steps = kavro::updater::armed_for(&Interception::before_rename)) {
    const kavro::updater::RunningStep running;
    steps->before_rename(from, to);
  }
  return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

namespace kavro::updater {
namespace {
using namespace std::chrono_literals;

std::shared_ptr<session::SessionController> controller() {
  auto http = net::HttpClient::create();
  EXPECT_TRUE(http);
  return session::session_init(*http);
}

void set_lesson(session::SessionController& c, bool active) {
  *c.session.lock() =
      active ? std::make_shared<session::Lesson>("lesson-1", false, std::chrono::steady_clock::now()) : nullptr;
}

void set_recording_status(session::SessionController& c, bool active) { c.status->lock()->active = active; }

TEST(BlockReason, LessonRecordingWinsOverSealingWhichWinsOverInstalling) {
  struct Case {
    bool lesson, status_active, sealing, installing;
    std::optional<std::string_view> reason;
  };
  for (const Case& k : std::vector<Case>{
           {false, false, false, false, std::nullopt},
           {true, false, false, false, kLessonRecording},
           {false, true, false, false, kLessonRecording},
           {true, false, true, true, kLessonRecording},
           {false, false, true, false, kLessonSealing},
           {false, false, true, true, kLessonSealing},
           {false, false, false, true, kInstalling},
       }) {
    auto c = controller();
    AutoUpdater updater;
    set_lesson(*c, k.lesson);
    set_recording_status(*c, k.status_active);
    session::LessonRegistry::Finishing finishing;
    if (k.sealing) finishing = c->lessons->finishing_begins();
    updater.installing.store(k.installing);
    EXPECT_EQ(updater_block_reason(*c, updater), k.reason)
        << k.lesson << k.status_active << k.sealing << k.installing;
  }
}

TEST(BlockReason, PoisonedSessionLockCountsAsRecording) {
  auto c = controller();
  c->session.lock().poison();
  AutoUpdater updater;
  EXPECT_EQ(updater_block_reason(*c, updater), kLessonRecording);
  EXPECT_FALSE(try_begin_install(*c));
  EXPECT_FALSE(*c->install_gate.lock());
}

TEST(InstallGate, SetOnlyWhileNoLessonIsActiveRecordingOrSealing) {
  auto c = controller();
  set_lesson(*c, true);
  EXPECT_FALSE(try_begin_install(*c));
  set_lesson(*c, false);
  set_recording_status(*c, true);
  EXPECT_FALSE(try_begin_install(*c));
  set_recording_status(*c, false);
  auto finishing = c->lessons->finishing_begins();
  EXPECT_FALSE(try_begin_install(*c));
  EXPECT_FALSE(*c->install_gate.lock()) << "a refused install leaves the gate alone";
  finishing = {};
  EXPECT_TRUE(try_begin_install(*c));
  EXPECT_TRUE(*c->install_gate.lock());
  end_install(*c);
  EXPECT_FALSE(*c->install_gate.lock()) << "after a failed install lessons can start again";
}

TEST(InstallGate, ALessonStartUnderWayMakesTheInstallGiveUpAtOnce) {
  auto c = controller();
  std::promise<void> holding;
  std::promise<void> release;
  std::thread start([&] {
    auto gate = c->install_gate.lock();  // what a lesson start holds through its whole run
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  // The start holds the gate until the install has answered: an install that waited behind it
  // would never answer.
  auto install = std::async(std::launch::async, [&] { return try_begin_install(*c); });
  const bool answered = install.wait_for(test::hang_limit()) == std::future_status::ready;
  release.set_value();
  start.join();
  ASSERT_TRUE(answered) << "the install must not wait behind a lesson start";
  EXPECT_FALSE(install.get());
  EXPECT_FALSE(*c->install_gate.lock());
}

TEST(InstallGate, ALessonStartWhileAnUpdateInstallsIsRefusedAndStartsNothing) {
  auto c = controller();
  const test::TempDir data;
  core::AppConfig settings;
  settings.language = "en";
  session::LessonEnv env;
  env.settings = std::make_shared<core::ConfigStore>(data.path(), nullptr, settings, true);
  ASSERT_TRUE(try_begin_install(*c));
  auto refused = session::start_session(*c, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Kavro is installing an update and will restart in a moment.");
  EXPECT_EQ(*c->session.lock(), nullptr) << "no lesson was made";
  EXPECT_TRUE(*c->install_gate.lock()) << "the refusal leaves the install's gate set";
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = temp.path();
    exe = folder / "kavro";
    write(exe, "old program");
    fs::permissions(exe, fs::perms::owner_all);
  }
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
  // The release check of a package whose signed bytes are `signed_bytes`, made with minisign.
  PackageCheck signed_as(const std::string& signed_bytes) {
    const std::string signature = signer.sign(signed_bytes, "version:0.2.0");
    auto key = parse_release_key(signer.public_key_base64());
    EXPECT_TRUE(key);
    return [signature, key = *key](std::span<const std::uint8_t> package) {
      return verify_release(package, signature, key, "0.2.0");
    };
  }
  test::ReleaseSigner signer;
  test::TempDir temp;
  fs::path folder;
  fs::path exe;
};

TEST_F(InstallerTest, NewExecutableReplacesTheOldWhichIsKeptAsPrevious) {
  ASSERT_TRUE(replace_executable(exe, bytes("new program"), signed_as("new program")));
  EXPECT_EQ(read(exe), "new program");
  EXPECT_EQ(read(folder / "kavro.previous"), "old program");
  EXPECT_EQ(access(exe.c_str(), X_OK), 0) << "the new program is executable";
  // A second update replaces the previous version in turn, and nothing else is left behind.
  ASSERT_TRUE(replace_executable(exe, bytes("newer program"), signed_as("newer program")));
  EXPECT_EQ(read(folder / "kavro.previous"), "new program");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(InstallerTest, AFolderThatCannotBeWrittenFailsAndChangesNothing) {
  // A folder nobody can create files in, whoever runs the test (root ignores permission bits).
  const fs::path unwritable = "/proc/self/kavro";
  auto replaced = replace_executable(unwritable, bytes("new program"), signed_as("new program"));
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("cannot write the update"), std::string::npos) << replaced.error();
  // A read-only executable's folder of our own, where the permission bits count.
  if (geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_FALSE(replace_executable(exe, bytes("new program"), signed_as("new program")));
    fs::permissions(folder, fs::perms::owner_all);
  }
  EXPECT_EQ(read(exe), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The signature is checked on the file as written, before it goes in place: other bytes than the
// signed ones never replace the program.
TEST_F(InstallerTest, BytesThatDoNotMatchTheSignatureAreNotPutInPlace) {
  for (const std::string& swapped : {std::string("new programme"), std::string("new progran"), std::string()}) {
    auto replaced = replace_executable(exe, bytes(swapped), signed_as("new program"));
    ASSERT_FALSE(replaced) << swapped;
    EXPECT_NE(replaced.error().find("does not match its signature"), std::string::npos) << replaced.error();
    EXPECT_EQ(read(exe), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing left behind";
  }
  EXPECT_FALSE(replace_executable(exe, bytes("new program"), PackageCheck()));
  EXPECT_EQ(read(exe), "old program");
}

// Another file renamed over the staged update while its signature is being checked (the moment a
// process that can write the folder has): the signed bytes pass the check, but the file that would
// go in place is the other one. The install fails and the old program stays.
TEST_F(InstallerTest, AFileSwappedInAfterTheCheckIsRefusedAndTheOldProgramStays) {
  write(folder / "decoy", "decoy program");
  const PackageCheck signature = signed_as("new program");
  int swaps = 0;
  const PackageCheck swapping = [&](std::span<const std::uint8_t> package) {
    auto verdict = signature(package);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("kavro.update-")) {
        fs::rename(folder / "decoy", entry.path());
        ++swaps;
      }
    }
    return verdict;
  };
  auto replaced = replace_executable(exe, bytes("new program"), swapping);
  ASSERT_EQ(swaps, 1);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), fmt::format("{}: the previous program is back in place", kSwappedUpdateText));
  EXPECT_EQ(read(exe), "old program");
  EXPECT_EQ(access(exe.c_str(), X_OK), 0) << "the old program is still executable";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing left behind";
  // The next install, left alone, goes in.
  ASSERT_TRUE(replace_executable(exe, bytes("new program"), signature));
  EXPECT_EQ(read(exe), "new program");
}

// Another process that can write the program's folder acts at one step of the install, exactly
// there: whatever it does, no file but the checked update goes in place, no file outside the folder
// is written, and the failure says whether the previous program is back.
TEST_F(InstallerTest, ASwapAtEachStepPutsNoOtherFileInPlace) {
  const test::TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "outside";
  const fs::path previous = folder / "kavro.previous";
  const fs::path kept_decoy = elsewhere.path() / "kept-decoy";
  const PackageCheck signature = signed_as("new program");
  auto is_staged = [](const fs::path& p) { return p.filename().string().starts_with("kavro.update-"); };
  // A file with the signed bytes renamed over `name`; the swapper keeps a link to it elsewhere, to
  // write the program through later.
  auto swap_in_decoy = [&](const fs::path& name, const std::string& content) {
    write(folder / "decoy", content);
    fs::create_hard_link(folder / "decoy", kept_decoy);
    fs::rename(folder / "decoy", name);
  };
  const PackageCheck swapping = [&](std::span<const std::uint8_t> package) {
    auto verdict = signature(package);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (is_staged(entry.path())) swap_in_decoy(entry.path(), "decoy program");
    }
    return verdict;
  };
  const std::string back = fmt::format("{}: the previous program is back in place", kSwappedUpdateText);
  const std::string not_back =
      fmt::format("{}, and the previous program could not be put back in {}: ", kSwappedUpdateText, folder);
  const std::string not_kept = fmt::format("cannot keep the previous version in {}: ", folder);
  struct Case {
    std::string step;
    Interception at;
    bool swap_while_checking = false;  // also a decoy over the staged update from inside its check
    std::string failure;  // a prefix of the failure
    bool program_stays = true;
  };
  const Case cases[] = {
      {"a link to a file elsewhere made under the previous version's name as it is linked",
       {.before_link = [&](const fs::path& to) {
          if (to == previous) fs::create_symlink(outside, previous);
          return 0;
        }},
       false, not_kept},
      {"the same where the folder takes no hard link, so that the previous version is copied",
       {.before_link = [&](const fs::path& to) {
          if (to == previous) fs::create_symlink(outside, previous);
          return EXDEV;
        }},
       false, not_kept},
      {"the staged update swapped for a file of the same bytes once it is written, before its check",
       {.after_fsync = [&](const fs::path& flushed) {
          if (is_staged(flushed)) swap_in_decoy(flushed, "new program");
        }},
       false, back},
      {"the staged update swapped while it is checked, and the previous version as it is put back",
       {.before_rename = [&](const fs::path& from, const fs::path&) {
          if (from == previous) {
            write(folder / "decoy 2", "decoy program");
            fs::rename(folder / "decoy 2", previous);
          }
        }},
       true, not_back, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove(exe);
    write(exe, "old program");
    fs::permissions(exe, fs::perms::owner_all);
    write(outside, "outside file");
    fs::remove(previous);
    fs::remove(kept_decoy);
    std::expected<void, std::string> replaced;
    {
      const Intercepted intercepted(c.at);
      replaced = replace_executable(exe, bytes("new program"), c.swap_while_checking ? swapping : signature);
    }
    EXPECT_FALSE(replaced) << "installed: " << read(exe);
    if (!replaced) {
      EXPECT_TRUE(replaced.error().starts_with(c.failure)) << replaced.error();
    }
    if (c.program_stays) {
      EXPECT_EQ(read(exe), "old program");
      EXPECT_EQ(access(exe.c_str(), X_OK), 0) << "the old program is still executable";
    }
    EXPECT_FALSE(fs::exists(kept_decoy) && fs::equivalent(exe, kept_decoy)) << "the swapper's file is the program";
    EXPECT_EQ(read(outside), "outside file");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(previous))) << "a failed install leaves no previous version";
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_FALSE(is_staged(entry.path())) << entry.path();
  }
}

// Where the folder takes no hard link, the previous version is a copy of the program: its bytes and
// its permission bits, never a set-uid, set-gid or sticky bit.
TEST_F(InstallerTest, WithoutAHardLinkThePreviousVersionIsACopy) {
  const fs::path previous = folder / "kavro.previous";
  struct Case {
    mode_t program;
    mode_t copy;
  };
  for (const Case& c : {Case{0540, 0540}, Case{04755, 0755}, Case{02750, 0750}, Case{07777, 0777}}) {
    SCOPED_TRACE(fmt::format("{:o}", c.program));
    fs::remove(previous);
    write(exe, "old program");
    ASSERT_EQ(::chmod(exe.c_str(), c.program), 0);
    {
      const Intercepted intercepted({.before_link = [](const fs::path&) { return EXDEV; }});
      ASSERT_TRUE(replace_executable(exe, bytes("new program"), signed_as("new program")));
    }
    EXPECT_EQ(read(exe), "new program");
    struct stat kept {};
    ASSERT_EQ(::lstat(previous.c_str(), &kept), 0);
    EXPECT_TRUE(S_ISREG(kept.st_mode));
    EXPECT_EQ(kept.st_mode & 07777, c.copy);
    EXPECT_EQ(kept.st_uid, ::geteuid());
    EXPECT_EQ(read(previous), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  }
}

// Files this process writes stop at `bytes` (a write past it fails with EFBIG rather than ending the
// process) for the life of the object, whichever way the test leaves.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) return;
    struct rlimit capped = before_;
    capped.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    if (ok_) signal_before_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;
  ~FileSizeCap() {
    if (!ok_) return;
    ::signal(SIGXFSZ, signal_before_);
    ::setrlimit(RLIMIT_FSIZE, &before_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit before_ {};
  sighandler_t signal_before_ = SIG_DFL;
  bool ok_ = false;
};

// Whoever can write the program's folder can put something else under the program's name before an
// install. Only the tutor's own program is kept as the previous version: anything else fails the
// install before a thing is replaced, whether the hard link is made (root may link any file) or
// refused (as the kernel refuses a user a link to a file not its own, or on too many links).
// Files of another user are made by giving them away.
TEST_F(InstallerTest, OnlyTheTutorsOwnProgramIsKept) {
  KAVRO_TEST_NEEDS(other_users);
  const test::TempDir elsewhere;
  const fs::path secret = elsewhere.path() / "secret";
  const fs::path previous = folder / "kavro.previous";
  const std::string not_kept = fmt::format("cannot keep the previous version in {}: ", folder);
  const std::string other_users = "the file under the program's name belongs to another user";
  const std::string a_link = "a link is under the program's name";
  const std::string not_regular = "what is under the program's name is not a regular file";
  auto give_away = [](const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), test::kAnotherUser, test::kAnotherUser), 0) << "the test needs to give the file away: " << std::strerror(errno);
  };
  auto other_program = [&](mode_t mode) {
    return [&, mode] {
      write(exe, "another user's program");
      ASSERT_EQ(::chmod(exe.c_str(), mode), 0);
      give_away(exe);
    };
  };
  struct Case {
    std::string what;
    std::function<void()> put;
    int link_refused;  // 0: the hard link goes through
    std::string why;
  };
  const Case cases[] = {
      {"a set-uid program of another user, linked", other_program(04755), 0, other_users},
      {"a set-uid program of another user, the link refused", other_program(04755), EPERM, other_users},
      {"a program of another user, too many links", other_program(0755), EMLINK, other_users},
      {"a link to a private file of the tutor's",
       [&] {
         write(secret, "the tutor's private file");
         fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         fs::create_symlink(secret, exe);
         give_away(exe);
       },
       EPERM, a_link},
      {"a link to the tutor's own program elsewhere",
       [&] {
         write(secret, "old program");
         fs::permissions(secret, fs::perms::owner_all);
         fs::create_symlink(secret, exe);
       },
       0, a_link},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(exe.c_str(), 0755), 0); }, EPERM, not_regular},
      {"a link to a device without end", [&] { fs::create_symlink("/dev/zero", exe); }, EPERM, a_link},
  };
  // A copy that streams without end stops at this size, not at a full disk.
  const FileSizeCap cap(64u << 20);
  ASSERT_TRUE(cap.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(exe);
    fs::remove(previous);
    fs::remove(secret);
    c.put();
    struct stat put {};
    ASSERT_EQ(::lstat(exe.c_str(), &put), 0);
    const Interception refusing{.before_link = [&](const fs::path&) { return c.link_refused; }};
    const Intercepted intercepted(refusing);
    auto install = std::async(std::launch::async, [&] {
      return replace_executable(exe, bytes("new program"), signed_as("new program"));
    });
    if (install.wait_for(test::hang_limit()) != std::future_status::ready) {
      // A reader stuck on the FIFO: a writer that comes and goes lets it go.
      const int writer = ::open(exe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the install hangs";
    }
    const auto replaced = install.get();
    EXPECT_FALSE(replaced) << "installed";
    if (!replaced) {
      EXPECT_EQ(replaced.error(), not_kept + c.why);
    }
    struct stat after {};
    ASSERT_EQ(::lstat(exe.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, put.st_ino) << "what was under the program's name stays";
    EXPECT_EQ(after.st_mode, put.st_mode);
    EXPECT_FALSE(fs::exists(fs::symlink_status(previous))) << "a previous version was kept";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing left behind";
  }
  // The tutor's own program goes in again.
  fs::remove(exe);
  write(exe, "old program");
  fs::permissions(exe, fs::perms::owner_all);
  ASSERT_TRUE(replace_executable(exe, bytes("new program"), signed_as("new program")));
  EXPECT_EQ(read(previous), "old program");
}

TEST_F(InstallerTest, RelaunchReportsAProgramThatCannotStart) {
  ProgramImage image{folder / "missing", {"kavro"}};
  EXPECT_NE(relaunch(image).find("cannot start"), std::string::npos);
}

}  // namespace
}  // namespace kavro::updater
