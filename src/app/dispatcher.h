#pragma once
// The page commands: one table of every command the pages may call, and the handler the window
// shell hands each call to.
//
// A command is one entry: its name, where its body runs and the body, which reads its arguments in
// the order it declares them (core::CommandArgs) and answers a JSON value or an error value (a text,
// or an object for the account commands):
//   sync      the body runs on the main thread and answers before the handler returns;
//   async     the body runs as a task on the async runtime; its argument errors are answered from
//             that task, after the shell has been told the call is taken. Bodies whose work blocks
//             move it to the blocking pool with `run_blocking`.
// A name that matches no entry, compared whole and case-sensitively, is left to the shell, which
// answers "Command {} not found".
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/json_util.h"
#include "core/command_args.h"
#include "shell/command.h"

namespace kavro::app {

struct App;

// Replies keep the order of their fields; a `Json` value converts as it is.
using CommandOutcome = std::expected<OrderedJson, OrderedJson>;

// One call, as its body sees it.
struct CommandCall {
  App& app;
  std::string window;   // label of the calling window
  std::string command;  // the command's name
  core::CommandPayload payload;

  core::CommandArgs args() const { return core::CommandArgs(command, payload); }
};

enum class Runs { sync, async };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  std::function<CommandOutcome(CommandCall&)> sync_body;                          // Runs::sync
  std::function<asio::awaitable<CommandOutcome>(std::shared_ptr<CommandCall>)> async_body;  // Runs::async
};

// Every command the program answers, in one table. Built once.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_command(std::string_view name);

// The shell's command handler: main thread. Answers false for a name that no command has.
bool invoke_handler(App& app, shell::CommandRequest& request, shell::Reply& reply);

// Runs a synchronous body and answers `reply` with its outcome. An exception that escapes the body
// is answered as the error text "Command {name} failed: {what}" and logged once, so that one faulty
// body neither ends the program nor leaves the page waiting. Main thread.
void answer_sync_command(std::string_view command, const std::function<CommandOutcome()>& body,
                         shell::Reply& reply);

}  // namespace kavro::app
