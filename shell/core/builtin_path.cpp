// The page's path commands: plain operations on path texts, and the application's folders.
#include <algorithm>
#include <filesystem>

#include "shell/core/app.hpp"
#include "shell/core/builtin.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The application's folders by name; the rest of the user's folders are not offered.
Result<fs::path> directory(const App& app, std::string_view name) {
  // All three application folder names give the same app_config_dir, and "temp" gives the system
  // temporary folder; any other name fails with an error that quotes it.
  if (name == "appConfig" || name == "appData" || name == "appLocalData") return app.app_config_dir();
  if (name == "temp") return fs::temp_directory_path();
  return fail("unknown directory `" + std::string(name) + "`");
}

// join and resolve
Result<Json> join(const Invoke& call, const std::string& command) {
  Args args(call);
  const Json& parts = args["paths"];
  auto texts = [&] { return std::all_of(parts.begin(), parts.end(), [](const Json& v) { return v.is_string(); }); };
  // Every element of `paths` must be a string; an empty list passes the check.
  if (!parts.is_array() || !texts()) return args.expected("`paths`, a list of texts");
  // resolve starts from the current working directory and join from an empty path; under
  // operator/= an absolute part discards everything before it, so resolve ["/x"] gives "/x".
  fs::path out = command == "resolve" ? fs::current_path() : fs::path();
  for (const auto& p : parts) out /= p.get_ref<const std::string&>();
  // Normalization is lexical only: join ["a", "..", "b"] gives "b" without touching the disk, and
  // an empty result becomes ".".
  return Json(out.empty() ? "." : out.lexically_normal().string());
}

Result<Json> resolve_directory(const Invoke& call) {
  Args args(call);
  const std::string* dir = args.text("directory");
  if (!dir) return args.expected("`directory`");
  auto base = directory(call.app(), *dir);
  if (!base) return base.error();
  fs::path out = *base;
  // `path` is optional; an absolute one replaces the folder entirely.
  if (const std::string* rest = args.text("path")) out /= *rest;
  return Json(out.lexically_normal().string());
}

// The commands of one `path`.
Result<Json> of_path(const Invoke& call, const std::string& command) {
  Args args(call);
  const std::string* path = args.text("path");
  if (!path) return args.expected("`path`");
  fs::path p(*path);
  // An empty path gives "." rather than an empty text.
  if (command == "normalize") return Json(p.empty() ? "." : p.lexically_normal().string());
  if (command == "is_absolute") return Json(p.is_absolute());
  // dirname of "a/b.txt" is "a"; of "b.txt" it is the empty text.
  if (command == "dirname") return Json(p.parent_path().string());
  if (command == "extname") {
    std::string ext = p.extension().string();
    if (ext.empty()) return fail("the path has no extension");
    // extension() keeps the leading dot, which is dropped here: "a/b.tar.gz" gives "gz".
    return Json(ext.substr(1));
  }
  // basename
  std::string base = p.filename().string();
  // `ext` is stripped only when it is a proper suffix: "b.txt" with ".txt" gives "b", but with
  // "b.txt" the name stays whole.
  if (const std::string* ext = args.text("ext"); ext && base.size() > ext->size() && base.ends_with(*ext))
    base.resize(base.size() - ext->size());
  return Json(base);
}

class PathPlugin : public Plugin {
 public:
  std::string name() const override { return "path"; }

  const CommandTable& commands() const override {
    // The table is built once, on first call, and shared by every instance; all path commands run
    // inline.
    static const CommandTable table = [] {
      using T = CommandThread;
      CommandTable t = {{"resolve_directory", T::Inline, resolve_directory}};
      t.add_all({"join", "resolve"}, T::Inline, join);
      t.add_all({"basename", "dirname", "extname", "normalize", "is_absolute"}, T::Inline, of_path);
      return t;
    }();
    return table;
  }
};

}  // namespace

std::unique_ptr<Plugin> path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace shell
