// A small program that runs the window shell with the program's own pages and one command, "echo",
// which answers its arguments and the calling window's label. The end-to-end test starts it through
// WebKitWebDriver until the program's own start-up exists.
//   kavro_shell_probe [--automation] [--app-id=ID] [--data-dir=DIR]
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

int main(int argc, char** argv) {
  kavro::shell::ShellOptions options;
  std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  for (std::string_view arg : args.subspan(1)) {
    if (arg.starts_with("--app-id=")) options.application_id = std::string(arg.substr(9));
    if (arg.starts_with("--data-dir=")) options.data_dir = std::string(arg.substr(11));
  }
  options.automation = kavro::shell::automation_requested(args);
  kavro::shell::Shell shell(std::move(options));
  shell.set_command_handler([](kavro::shell::CommandRequest& request, kavro::shell::Reply& reply) {
    if (request.command != "echo") return false;
    kavro::Json args = request.is_raw() ? kavro::Json(nullptr) : std::get<kavro::Json>(request.payload);
    reply.resolve({{"window", request.window}, {"args", std::move(args)}});
    return true;
  });
  // Lines on standard output let a test follow the probe.
  shell.on_ready([] {
    std::puts("ready");
    std::fflush(stdout);
  });
  shell.on_second_instance([&shell] {
    (void)shell.windows().focus("main");
    std::puts("second-instance");
    std::fflush(stdout);
  });
  auto started = shell.start();
  if (!started) {
    std::fprintf(stderr, "kavro_shell_probe: %s\n", started.error().c_str());
    return 1;
  }
  if (*started == kavro::shell::StartResult::handed_over) return 0;
  return shell.run();
}
