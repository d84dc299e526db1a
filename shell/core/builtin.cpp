/*
 * Gathers the shell's command plugins in their fixed initialisation order and supplies the number
 * checks that the command areas use on JSON arguments. rid_of builds on count_of, so both accept
 * the same unsigned and non-negative signed JSON integers.
 */
#include "shell/core/builtin.hpp"

#include "shell/core/command.hpp"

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

}  // namespace

// Unsigned and signed JSON integers are both accepted, so a 5 stored as signed still counts; -1,
// 2.5 or a text gives nullopt.
std::optional<std::uint64_t> count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::uint64_t(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint32_t> rid_of(const Json& value) {
  auto n = count_of(value);
  // A value above 4294967295 cannot fit 32 bits: 4294967296 gives nullopt.
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return std::uint32_t(*n);
}

std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(path_plugin());
  out.push_back(event_plugin());
  out.push_back(window_plugin());
  out.push_back(webview_plugin());
  out.push_back(app_plugin());
  out.push_back(resources_plugin());
  out.push_back(image_plugin());
  out.push_back(menu_plugin());
  out.push_back(tray_plugin());
  // The channel area is a plugin that carries only its name, placed last in the order.
  out.push_back(std::make_unique<NamedPlugin>("channel"));
  return out;
}

}  // namespace shell
