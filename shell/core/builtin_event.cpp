// Page listeners and page emits.
#include "shell/core/app_state.hpp"
#include "shell/core/builtin.hpp"
#include "shell/core/channel.hpp"

namespace shell {
namespace {

// Page emits run on the async runtime, so their listeners run there too.
Result<WorkerTask> emit(const Invoke& call, bool to_target) {
  Args args(call);
  std::optional<std::string> target;
  if (to_target) {
    // emit_to needs a target window label; plain emit passes no target at all.
    const std::string* label = args.text("target");
    if (!label) return args.expected("`target`");
    target = *label;
  }
  const std::string* event = args.text("event");
  if (!event) return args.expected("`event`");
  // A missing payload is sent as JSON null.
  Json payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
  // The payload is serialised now, on the calling thread, as compact text; the replace handler
  // substitutes invalid UTF-8 instead of throwing.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  return WorkerTask(
      [call, name = *event, text = std::move(text), target = std::move(target)]() mutable -> Result<Json> {
        Status s = AppAccess::state(call.app())->events.emit(std::move(name), std::move(text), std::move(target));
        // An emit failure becomes the command's error; success answers null.
        if (!s) return s.error();
        return Json(nullptr);
      });
}

class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }

  const CommandTable& commands() const override {
    using T = CommandThread;
    // emit and emit_to go through PreparedFn: their argument errors are returned before any
    // WorkerTask is made.
    static const CommandTable table = {
        {"listen", T::Inline,
         [](const Invoke& call) -> Result<Json> {
           Args args(call);
           const std::string* event = args.text("event");
           const Json& handler = args["handler"];
           // The handler is the page's numeric callback id and must be an unsigned JSON number; a
           // negative or fractional value gets the same message.
           if (!event || !handler.is_number_unsigned()) return args.expected("`event` and `handler`");
           // The calling web view is passed along with the event name and handler id.
           auto id = AppAccess::state(call.app())->channel->listen(call.webview, *event, handler.get<std::uint64_t>());
           if (!id) return id.error();
           return Json(id.value());
         }},
        {"unlisten", T::Inline,
         [](const Invoke& call) -> Result<Json> {
           Args args(call);
           const Json& id = args["eventId"];
           if (!id.is_number_unsigned()) return args.expected("`eventId`");
           // Always answers null; nothing reports whether the id was listening.
           AppAccess::state(call.app())->channel->unlisten(call.webview, id.get<std::uint64_t>());
           return Json(nullptr);
         }},
        {"emit", T::Worker, PreparedFn([](const Invoke& call) { return emit(call, false); })},
        {"emit_to", T::Worker, PreparedFn([](const Invoke& call) { return emit(call, true); })},
    };
    return table;
  }
};

}  // namespace

std::unique_ptr<Plugin> event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace shell
