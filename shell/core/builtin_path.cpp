// The page's path commands: plain operations on path texts, and the application's folders.
#include <filesystem>

#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

class PathPlugin : public Plugin {
 public:
  std::string name() const override { return "path"; }

  bool handle(const Invoke& call, std::string_view command) override {
    auto text = [&](const char* key) -> const std::string* {
      auto it = call.args.find(key);
      return it != call.args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto texts = [&](const char* key) -> std::optional<std::vector<std::string>> {
      auto it = call.args.find(key);
      if (it == call.args.end() || !it->is_array()) return std::nullopt;
      std::vector<std::string> out;
      for (const auto& v : *it) {
        if (!v.is_string()) return std::nullopt;
        out.push_back(v.get<std::string>());
      }
      return out;
    };
    auto bad = [&](const char* expected) {
      call.reject("invalid args for command " + std::string(command) + ": expected " + expected);
      return true;
    };

    if (command == "join" || command == "resolve") {
      auto parts = texts("paths");
      if (!parts) return bad("`paths`, a list of texts");
      fs::path out = command == "resolve" ? fs::current_path() : fs::path();
      for (const auto& p : *parts) out /= p;
      call.resolve(out.empty() ? "." : out.lexically_normal().string());
      return true;
    }
    if (command == "resolve_directory") {
      const std::string* dir = text("directory");
      if (!dir) return bad("`directory`");
      auto base = directory(call.app(), *dir);
      if (!base) return call.reject(base.error().message), true;
      fs::path out = *base;
      if (const std::string* rest = text("path")) out /= *rest;
      call.resolve(out.lexically_normal().string());
      return true;
    }

    const std::string* path = text("path");
    if (!path) return command == "basename" || command == "dirname" || command == "extname" || command == "normalize" ||
                              command == "is_absolute"
                          ? bad("`path`")
                          : false;
    fs::path p(*path);
    if (command == "normalize") return call.resolve(p.empty() ? "." : p.lexically_normal().string()), true;
    if (command == "is_absolute") return call.resolve(p.is_absolute()), true;
    if (command == "dirname") return call.resolve(p.parent_path().string()), true;
    if (command == "extname") {
      std::string ext = p.extension().string();
      if (ext.empty()) return call.reject("the path has no extension"), true;
      return call.resolve(ext.substr(1)), true;
    }
    if (command == "basename") {
      std::string base = p.filename().string();
      if (const std::string* ext = text("ext"); ext && base.size() > ext->size() && base.ends_with(*ext))
        base.resize(base.size() - ext->size());
      return call.resolve(base), true;
    }
    return false;
  }

 private:
  // The application's folders by name; the rest of the user's folders are not offered.
  static Result<fs::path> directory(const App& app, std::string_view name) {
    if (name == "appConfig" || name == "appData" || name == "appLocalData") return app.app_config_dir();
    if (name == "temp") return fs::temp_directory_path();
    return fail("unknown directory `" + std::string(name) + "`");
  }
};

}  // namespace

std::unique_ptr<Plugin> path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace shell
