#pragma once
// What the account commands need of the application state: the settings store (the stored login
// lives there), the shared HTTP client, whether a lesson is being recorded, and the time-outs of
// their requests (the program's own unless a test shortens them). Copied into each command's task.
#include <functional>
#include <memory>

#include "account/conventions.h"
#include "core/settings_store.h"
#include "net/http_client.h"

namespace kavro::account {

struct AccountEnv {
  std::shared_ptr<core::ConfigStore> store;
  net::HttpClient http;
  // True while a lesson is being recorded: the recording session's `is_recording`. Called from a
  // runtime task; it must answer at once and never fail. Left empty, no lesson counts as recording.
  std::function<bool()> is_recording;
  AccountTimeouts timeouts{};

  bool lesson_recording() const { return is_recording && is_recording(); }
};

}  // namespace kavro::account
