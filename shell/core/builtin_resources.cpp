// Closing resources the page holds.
#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

class ResourcesPlugin : public Plugin {
 public:
  std::string name() const override { return "resources"; }

  const CommandTable& commands() const override {
    static const CommandTable table = {
        {"close", CommandThread::Inline,
         [](const Invoke& call) -> Result<Json> {
           Args args(call);
           const Json& rid = args["rid"];
           // Only a non-negative integer passes; floats, negatives and texts give the
           // expected-argument error.
           if (!rid.is_number_unsigned()) return args.expected("`rid`");
           auto id = rid.get<std::uint64_t>();
           // Ids above UINT32_MAX fail before the narrowing cast, so they cannot wrap onto a live
           // id; they share one message with ids that close() refuses.
           if (id > UINT32_MAX || !call.app().resources().close(std::uint32_t(id)))
             return fail("resource id " + std::to_string(id) + " is invalid");
           return Json(nullptr);
         }},
    };
    return table;
  }
};

}  // namespace

std::unique_ptr<Plugin> resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace shell
