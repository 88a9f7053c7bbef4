#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace kavro::platform {

namespace {
constexpr std::size_t kThreadNameMaxBytes = 15;  // the kernel's 16 with the terminating zero
}  // namespace

void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, kThreadNameMaxBytes));
  pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace kavro::platform
