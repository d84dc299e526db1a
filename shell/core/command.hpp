#pragma once
// Page commands as data. Each plugin, and the program, declares its commands in a table: a name,
// the thread the command runs on and the function that gives its answer. The command channel
// looks the name up, runs the function on that thread and answers the page from its result.
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/core/invoke.hpp"
#include "shell/core/json.hpp"
#include "shell/core/result.hpp"

namespace shell {

// Where a command's function runs.
enum class CommandThread {
  Inline,  // on the loop thread, at once, as the call arrives
  Loop,    // on the loop thread: at once when the call arrives there, else queued to the loop
  Worker,  // on a runtime worker (App::spawn)
};

// The answer: a value, or an error whose text rejects the call.
using CommandFn = std::function<Result<Json>(const Invoke&)>;
// A worker command that checks its call as it arrives, so that a refusal answers at once, then
// hands the work to a worker. Declared with CommandThread::Worker.
using WorkerTask = std::function<Result<Json>()>;
using PreparedFn = std::function<Result<WorkerTask>(const Invoke&)>;
// Deferred: a command that answers later from a callback keeps `reply` until then. Rare; a call
// whose every Reply is let go unanswered is rejected.
using DeferredFn = std::function<void(const Invoke&, Reply reply)>;

struct Command {
  std::string name;
  CommandThread thread;
  std::variant<CommandFn, PreparedFn, DeferredFn> fn;
};

// Commands by name; a name declared twice panics.
class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(std::initializer_list<Command> commands);

  void add(Command command);
  // `names` on `thread`, sharing one function of the call and the command's name.
  void add_all(std::initializer_list<std::string_view> names, CommandThread thread,
               const std::function<Result<Json>(const Invoke&, const std::string& name)>& fn);

  const Command* find(std::string_view name) const;
  const std::map<std::string, Command, std::less<>>& all() const { return commands_; }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// "plugin:<plugin>|<command>" taken apart; none for another name.
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommand> plugin_command(std::string_view invoked);

// The name a call's command has in its table: after the bar of a plugin command, else the whole.
std::string_view table_name(std::string_view invoked);

// Runs an admitted call on the command's thread and answers `reply` from the function's result.
void run_command(const Command& command, Invoke call, Reply reply);

// A call's arguments, and its refusals "invalid args for command <name>: ...".
class Args {
 public:
  explicit Args(const Invoke& call) : Args(table_name(call.command), call.args) {}
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // The argument `key`, null when absent.
  const Json& operator[](const char* key) const;
  // A text argument, or null.
  const std::string* text(const char* key) const;

  // "invalid args for command <name>: expected <what>"
  Error expected(std::string_view what) const;
  // "invalid args for command <name>: <what>"
  Error invalid(std::string_view what) const;

  std::string_view command() const { return command_; }
  const Json& json() const { return args_; }

 private:
  std::string_view command_;
  const Json& args_;
};

}  // namespace shell
