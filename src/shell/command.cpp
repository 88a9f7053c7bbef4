/*
 * Implements the one-shot Reply: whichever of resolve, reject, a move-assignment over it or its
 * destructor reaches settle first hands the sink its answer; every later attempt finds no sink and
 * returns false.
 */
#include "shell/command.h"

#include <fmt/format.h>

#include <utility>

namespace kavro::shell {

Reply::Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The overwritten reply is still pending, so its page is rejected with the unanswered text
    // before the reply loses its sink.
    if (sink_) settle(false, command_unanswered_text(command_));
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) settle(false, command_unanswered_text(command_));
}

bool Reply::resolve(OrderedJson value) { return settle(true, std::move(value)); }
bool Reply::reject(OrderedJson error) { return settle(false, std::move(error)); }

bool Reply::settle(bool ok, OrderedJson value) {
  if (!sink_) return false;
  // Cleared before the call, so a resolve or reject made from inside the sink returns false.
  Sink sink = std::exchange(sink_, nullptr);
  sink(ok, std::move(value));
  return true;
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::string command_unanswered_text(std::string_view command) {
  return fmt::format("Command {} returned no answer", command);
}

}  // namespace kavro::shell
