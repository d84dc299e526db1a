/*
 * Serves the page's notification commands on the desktop. commands builds one static table on
 * first use. The showing commands check every option object first, then hand over a worker task
 * that posts them in order through os::notify. The permission, channel and listing commands answer
 * fixed values. notify and show take one `options` object, and batch takes a `notifications` list.
 */
#include "shell/plugins/notification/plugin.hpp"

#include "shell/core/app.hpp"
#include "shell/core/os_notify.hpp"

namespace shell::plugins {
namespace {

// A missing key and a non-text value both give an empty string, so body and icon are optional.
std::string text_of(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a text title is required. For example, {"title": "Hi", "silent": "yes"} is not silent,
// since only a boolean true counts.
Result<os::Notification> notification_of(const Json& options) {
  auto title = options.is_object() ? options.find("title") : options.end();
  if (!options.is_object() || title == options.end() || !title->is_string())
    return fail("a notification is an object with a text `title`");
  os::Notification n{text_of(options, "title"), text_of(options, "body"), text_of(options, "icon")};
  auto silent = options.find("silent");
  n.silent = silent != options.end() && silent->is_boolean() && silent->get<bool>();
  return n;
}

class Notifications : public Plugin {
 public:
  std::string name() const override { return "notification"; }

  const CommandTable& commands() const override {
    using T = CommandThread;
    // Each fixed answer is captured by value and returned unchanged on every call, whatever the
    // arguments.
    auto answer = [](Json value) { return [value](const Invoke&) -> Result<Json> { return value; }; };
    // Built once per process and shared by every Notifications object; no entry captures an
    // object, so the table holds no per-plugin state.
    static const CommandTable table = [&] {
      // The desktop asks no permission of its own: notifications are always allowed.
      CommandTable t = {
          {"is_permission_granted", T::Inline, answer(true)},
          {"notify", T::Worker, PreparedFn([](const Invoke& call) { return show(call, one(call)); })},
          {"show", T::Worker, PreparedFn([](const Invoke& call) { return show(call, one(call)); })},
          {"batch", T::Worker,
           PreparedFn([](const Invoke& call) { return show(call, call.args.value("notifications", Json())); })},
      };
      for (const char* name : {"request_permission", "permission_state", "check_permissions"})
        t.add({name, T::Inline, answer("granted")});
      // Channels, action types, scheduled (pending) and delivered (active) notifications belong to
      // mobile systems: here the lists are empty and changing them does nothing.
      for (const char* name : {"get_pending", "get_active", "list_channels"})
        t.add({name, T::Inline, answer(Json::array())});
      // These accept any arguments, change nothing and answer null.
      for (const char* name : {"cancel", "remove_active", "create_channel", "delete_channel", "register_action_types",
                               "register_listener"})
        t.add({name, T::Inline, answer(nullptr)});
      return t;
    }();
    return table;
  }

 private:
  // Wraps `options` in a one-element list so that notify and show take the same path as batch. A
  // missing `options` becomes [null], which notification_of then rejects because it is not an
  // object.
  static Json one(const Invoke& call) { return Json::array({call.args.value("options", Json())}); }

  // Shows the notifications of `list` one after another, on a worker: the bus call may block.
  static Result<WorkerTask> show(const Invoke& call, const Json& list) {
    // Checks happen here, before anything is shown: one bad entry in a batch rejects the whole
    // call and no notification appears.
    const Args args(call);
    if (!list.is_array() || list.empty()) return args.invalid("no notification given");
    std::vector<os::Notification> notes;
    for (const auto& options : list) {
      auto note = notification_of(options);
      if (!note) return args.invalid(note.error().message);
      notes.push_back(std::move(note.value()));
    }
    // Posts the notes in list order and stops at the first failure, so notes posted before it stay
    // shown. The package name is read when the task runs.
    return WorkerTask([call, notes = std::move(notes)]() -> Result<Json> {
      const std::string& app_name = call.app().package_info().name;
      for (const auto& note : notes)
        if (Status shown = os::notify(app_name, note); !shown) return shown.error();
      return Json(nullptr);
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> notification() { return std::make_unique<Notifications>(); }

}  // namespace shell::plugins
