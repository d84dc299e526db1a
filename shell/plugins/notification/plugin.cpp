#include "shell/plugins/notification/plugin.hpp"

#include "shell/core/app.hpp"
#include "shell/core/os_notify.hpp"

namespace shell::plugins {
namespace {

std::string text_of(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

  bool handle(const Invoke& call, std::string_view command) override {
    // The desktop asks no permission of its own: notifications are always allowed.
    if (command == "is_permission_granted") return call.resolve(true), true;
    if (command == "request_permission" || command == "permission_state" || command == "check_permissions")
      return call.resolve("granted"), true;
    if (command == "notify" || command == "show")
      return show(call, command, Json::array({call.args.value("options", Json())})), true;
    if (command == "batch") return show(call, command, call.args.value("notifications", Json())), true;
    // Channels, action types, scheduled (pending) and delivered (active) notifications belong to
    // mobile systems: here the lists are empty and changing them does nothing.
    if (command == "get_pending" || command == "get_active" || command == "list_channels")
      return call.resolve(Json::array()), true;
    if (command == "cancel" || command == "remove_active" || command == "create_channel" ||
        command == "delete_channel" || command == "register_action_types" || command == "register_listener")
      return call.resolve(), true;
    return false;
  }

 private:
  // Shows the notifications of `list` one after another, on a worker: the bus call may block.
  static void show(const Invoke& call, std::string_view command, const Json& list) {
    const std::string invalid = "invalid args for command " + std::string(command) + ": ";
    if (!list.is_array() || list.empty()) return call.reject(invalid + "no notification given");
    std::vector<os::Notification> notes;
    for (const auto& options : list) {
      auto note = notification_of(options);
      if (!note) return call.reject(invalid + note.error().message);
      notes.push_back(std::move(note.value()));
    }
    call.app().spawn([call, notes = std::move(notes)] {
      const std::string& app_name = call.app().package_info().name;
      for (const auto& note : notes)
        if (Status shown = os::notify(app_name, note); !shown) return call.reject(shown.error().message);
      call.resolve();
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> notification() { return std::make_unique<Notifications>(); }

}  // namespace shell::plugins
