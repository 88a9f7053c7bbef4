#pragma once
// Files a test makes unreadable. Root reads any file whatever its mode, so the tests that need a
// refused read take one of two ways when they run as root:
//   - FileModesBind: the calling thread gives up root's override of file permissions
//     (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave its effective capabilities, and come back at
//     the end), so mode 000 refuses it as it would refuse any user; for work done on the calling
//     thread (and threads it starts meanwhile, which inherit it);
//   - UnreadableFile: a write-only kernel attribute is bind-mounted over the file, so that every
//     process and thread, root's included, is refused; the file itself stays untouched underneath;
//   - file_modes_bind_launcher: a program the test starts loses the override from its bounding set
//     (util-linux's setpriv), for good, so mode 000 refuses it and everything it starts.
// A test that is not root uses mode 000 for all three.
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavro::test {

class FileModesBind {
 public:
  FileModesBind() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // the calling thread
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[cap / 32].effective &= ~(1u << (cap % 32));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  FileModesBind(const FileModesBind&) = delete;
  FileModesBind& operator=(const FileModesBind&) = delete;
  ~FileModesBind() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  // Whether file modes now bind this thread (always for a user other than root).
  bool ok() const { return ::geteuid() != 0 || lowered_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

// The command to start a program with (its path and arguments after it) so that file modes bind it;
// empty when the test is not root.
inline std::vector<std::string> file_modes_bind_launcher() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
          "--inh-caps=-dac_override,-dac_read_search", "--"};
}

class UnreadableFile {
 public:
  explicit UnreadableFile(const std::filesystem::path& file) : file_(file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    if (::geteuid() != 0) {
      mode_ = st.st_mode & 07777;
      ok_ = ::chmod(file.c_str(), 0) == 0;
      if (!ok_) error_ = std::strerror(errno);
      return;
    }
    mounted_ = ::mount(kRefusing, file.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) error_ = std::string("bind mount: ") + std::strerror(errno);
    const int probe = mounted_ ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (probe >= 0) {
      ::close(probe);
      error_ = "the bind-mounted file can still be read";
    }
    ok_ = mounted_ && probe < 0 && errno == EACCES;
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;
  ~UnreadableFile() { release(); }

  // Readable again, as before.
  void release() {
    if (mounted_) ::umount2(file_.c_str(), MNT_DETACH);
    if (mode_) ::chmod(file_.c_str(), *mode_);
    mounted_ = false;
    mode_.reset();
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  // Even root may not open it for reading.
  static constexpr const char* kRefusing = "/sys/bus/pci/rescan";
  std::filesystem::path file_;
  bool ok_ = false;
  bool mounted_ = false;
  std::optional<mode_t> mode_;
  std::string error_;
};

}  // namespace kavro::test
