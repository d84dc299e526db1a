/*
 * Keeps page commands in name-ordered tables, takes "plugin:<plugin>|<command>" names apart, and
 * runs an admitted call on its command's thread. run_command chooses by the kind of function: a
 * plain or deferred function runs at once, on a worker, or as a task posted to the loop, while a
 * prepared function checks the call right here and only the task it returns goes to a worker. Args
 * reads a call's arguments by reference and words its refusals.
 */
#include "shell/core/command.hpp"

#include "shell/core/app.hpp"
#include "shell/core/panic.hpp"

namespace shell {

CommandTable::CommandTable(std::initializer_list<Command> commands) {
  for (const auto& command : commands) add(command);
}

void CommandTable::add(Command command) {
  std::string name = command.name;
  // emplace keeps the existing entry when the name is taken, so a duplicate leaves the table
  // unchanged before the panic.
  if (!commands_.emplace(std::move(name), std::move(command)).second)
    panic("the command `" + command.name + "` is declared twice");
}

void CommandTable::add_all(std::initializer_list<std::string_view> names, CommandThread thread,
                           const std::function<Result<Json>(const Invoke&, const std::string& name)>& fn) {
  for (std::string_view name : names)
    add({std::string(name), thread, [fn, name = std::string(name)](const Invoke& call) { return fn(call, name); }});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::optional<PluginCommand> plugin_command(std::string_view invoked) {
  constexpr std::string_view prefix = "plugin:";
  if (!invoked.starts_with(prefix)) return std::nullopt;
  invoked.remove_prefix(prefix.size());
  auto bar = invoked.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  // Only the first bar splits: "plugin:a|b|c" gives plugin "a" and command "b|c", and "plugin:x"
  // without a bar gives none.
  return PluginCommand{invoked.substr(0, bar), invoked.substr(bar + 1)};
}

std::string_view table_name(std::string_view invoked) {
  auto plugin = plugin_command(invoked);
  return plugin ? plugin->command : invoked;
}

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

void run_command(const Command& command, Invoke call, Reply reply) {
  App app = call.app();
  const auto thread = command.thread;
  // Inline always runs at once, Loop only when already on the loop thread, and Worker never does.
  const bool now = thread == CommandThread::Inline || (thread == CommandThread::Loop && app.on_loop_thread());
  // Queued to the loop; a loop that takes no more work rejects the call.
  auto queue = [&](std::function<void()> task) {
    if (!app.post(std::move(task))) reply.reject("the event loop no longer accepts messages");
  };
  // The tasks own the reply, so that one let go unanswered is rejected where it ends.
  std::visit(
      Overload{
          [&](const CommandFn& fn) {
            if (now) return reply.settle(fn(call));
            if (thread == CommandThread::Worker)
              return void(
                  app.spawn([fn, call = std::move(call), reply = std::move(reply)] { reply.settle(fn(call)); }));
            queue([fn, call = std::move(call), reply] { reply.settle(fn(call)); });
          },
          [&](const PreparedFn& fn) {
            Result<WorkerTask> task = fn(call);
            // A refusal from the check is answered here, on the calling thread, and no worker is
            // started.
            if (!task) return reply.reject(task.error().message);
            app.spawn([task = std::move(task).value(), reply = std::move(reply)] { reply.settle(task()); });
          },
          [&](const DeferredFn& fn) {
            // The deferred function receives the reply itself; once every copy is gone unanswered,
            // the Answer destructor rejects the call.
            if (now) return fn(call, std::move(reply));
            if (thread == CommandThread::Worker)
              return void(app.spawn([fn, call = std::move(call), reply = std::move(reply)] { fn(call, reply); }));
            queue([fn, call = std::move(call), reply] { fn(call, reply); });
          },
      },
      command.fn);
}

const Json& Args::operator[](const char* key) const {
  static const Json null;
  // Any non-object args reads as every key absent; the static null gives a reference that outlives
  // the call.
  if (!args_.is_object()) return null;
  auto it = args_.find(key);
  return it == args_.end() ? null : *it;
}

const std::string* Args::text(const char* key) const {
  const Json& value = (*this)[key];
  return value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
}

Error Args::expected(std::string_view what) const { return invalid("expected " + std::string(what)); }

Error Args::invalid(std::string_view what) const {
  return fail("invalid args for command " + std::string(command_) + ": " + std::string(what));
}

}  // namespace shell
