#include "shell/core/builtin.hpp"

#include "shell/core/app.hpp"
#include "shell/core/channel.hpp"

namespace shell {
namespace {

// A command area whose commands are not built yet: every admitted call answers "not found".
class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

const std::string* string_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Page listeners and page emits.
class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }

  bool handle(const Invoke& call, std::string_view command) override {
    App app = call.app();
    const std::string* event = string_arg(call.args, "event");
    if (command == "listen") {
      auto handler = call.args.find("handler");
      if (!event || handler == call.args.end() || !handler->is_number_unsigned())
        return call.reject("invalid args for command listen: expected `event` and `handler`"), true;
      auto id = app.shared()->channel->listen(call.webview, *event, handler->get<std::uint64_t>());
      id ? call.resolve(id.value()) : call.reject(id.error().message);
      return true;
    }
    if (command == "unlisten") {
      auto id = call.args.find("eventId");
      if (id == call.args.end() || !id->is_number_unsigned())
        return call.reject("invalid args for command unlisten: expected `eventId`"), true;
      app.shared()->channel->unlisten(call.webview, id->get<std::uint64_t>());
      call.resolve();
      return true;
    }
    if (command == "emit" || command == "emit_to") {
      std::optional<std::string> target;
      if (command == "emit_to") {
        const std::string* label = string_arg(call.args, "target");
        if (!label) return call.reject("invalid args for command emit_to: expected `target`"), true;
        target = *label;
      }
      if (!event) return call.reject("invalid args for command " + std::string(command) + ": expected `event`"), true;
      Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
      std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
      // Emits from the page run on the async runtime, so their listeners run there too.
      app.spawn([call, name = *event, text = std::move(text), target = std::move(target)]() mutable {
        Status s = call.app().shared()->events.emit(std::move(name), std::move(text), std::move(target));
        s ? call.resolve() : call.reject(s.error().message);
      });
      return true;
    }
    return false;
  }
};

// What the page may ask about the application itself.
class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }

  bool handle(const Invoke& call, std::string_view command) override {
    const Context& ctx = call.app().context();
    if (command == "name") return call.resolve(ctx.package.name), true;
    if (command == "version") return call.resolve(ctx.package.version), true;
    if (command == "identifier") return call.resolve(ctx.config.identifier), true;
    if (command == acl::kToolkitVersionCommand) return call.resolve(std::string(kShellVersion)), true;
    if (command == "supports_multiple_windows") return call.resolve(true), true;
    return false;
  }
};

// Closing resources the page holds.
class ResourcesPlugin : public Plugin {
 public:
  std::string name() const override { return "resources"; }

  bool handle(const Invoke& call, std::string_view command) override {
    if (command != "close") return false;
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_unsigned())
      return call.reject("invalid args for command close: expected `rid`"), true;
    auto id = rid->get<std::uint64_t>();
    if (id > UINT32_MAX || !call.app().shared()->resources.close(std::uint32_t(id)))
      return call.reject("resource id " + std::to_string(id) + " is invalid"), true;
    call.resolve();
    return true;
  }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(path_plugin());
  out.push_back(std::make_unique<EventPlugin>());
  out.push_back(std::make_unique<NamedPlugin>("window"));
  out.push_back(std::make_unique<NamedPlugin>("webview"));
  out.push_back(std::make_unique<AppPlugin>());
  out.push_back(std::make_unique<ResourcesPlugin>());
  out.push_back(std::make_unique<NamedPlugin>("image"));
  out.push_back(std::make_unique<NamedPlugin>("menu"));
  out.push_back(std::make_unique<NamedPlugin>("tray"));
  out.push_back(std::make_unique<NamedPlugin>("channel"));
  return out;
}

}  // namespace shell
