/*
 * Gives Shell its public face: each method forwards to the Application it owns, the command
 * handler going on to its bridge and events() answering with the Application itself;
 * automation_requested reads the command line.
 */
#include "shell/shell.h"

#include "shell/application.h"
#include "common/main_thread.h"

namespace kavro::shell {

using namespace seams;

namespace {
constexpr std::string_view kAutomationSwitch = "--automation";
}  // namespace

bool automation_requested(std::span<const char* const> args) {
#ifdef KAVRO_TEST_BUILD
  // Starts at 1 to skip the program's name and passes over null entries: {"kavro", "--automation"}
  // gives true. Without KAVRO_TEST_BUILD the loop is compiled out and every command line gives
  // false.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != nullptr && std::string_view(args[i]) == kAutomationSwitch) return true;
  }
#else
  (void)args;
#endif
  return false;
}

// ---------------------------------------------------------------------------------------------
// The public face.

Shell::Shell(ShellOptions options) : impl_(std::make_unique<Application>(std::move(options))) {}
Shell::~Shell() = default;

// No main-thread assert here: the bridge's own setter makes it.
void Shell::set_command_handler(CommandHandler handler) { impl_->bridge().set_command_handler(std::move(handler)); }
void Shell::on_ready(std::function<void()> callback) {
  assert_main_thread();
  impl_->ready_callback = std::move(callback);
}
void Shell::on_second_instance(std::function<void()> callback) {
  assert_main_thread();
  impl_->second_instance_callback = std::move(callback);
}
std::expected<StartResult, std::string> Shell::start() { return impl_->start(); }
int Shell::run() { return impl_->run(); }
bool Shell::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return impl_->run_until(done, limit);
}
void Shell::quit(int exit_code) { impl_->quit(exit_code); }
void Shell::post(std::function<void()> job) { impl_->post(std::move(job)); }
void Shell::evaluate(std::string_view window, std::string script,
                     std::function<void(std::expected<Json, std::string>)> done) {
  impl_->evaluate(window, std::move(script), std::move(done));
}
std::optional<std::string> Shell::page_uri(std::string_view window) { return impl_->page_uri(window); }
std::optional<std::uint64_t> Shell::native_handle(std::string_view window) {
  return impl_->native_handle(window);
}
// The Application itself serves as the event sink.
EventSink& Shell::events() { return *impl_; }
WindowHost& Shell::windows() { return impl_->windows(); }

}  // namespace kavro::shell
