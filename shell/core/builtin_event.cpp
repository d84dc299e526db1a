// Page listeners and page emits.
#include "shell/core/app_state.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/channel.hpp"

namespace shell {
namespace {

const std::string* string_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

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
      auto id = AppAccess::state(app)->channel->listen(call.webview, *event, handler->get<std::uint64_t>());
      id ? call.resolve(id.value()) : call.reject(id.error().message);
      return true;
    }
    if (command == "unlisten") {
      auto id = call.args.find("eventId");
      if (id == call.args.end() || !id->is_number_unsigned())
        return call.reject("invalid args for command unlisten: expected `eventId`"), true;
      AppAccess::state(app)->channel->unlisten(call.webview, id->get<std::uint64_t>());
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
        Status s = AppAccess::state(call.app())->events.emit(std::move(name), std::move(text), std::move(target));
        s ? call.resolve() : call.reject(s.error().message);
      });
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace shell
