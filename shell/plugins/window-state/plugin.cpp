/*
 * Keeps a map from window label to saved geometry and state, guarded by one mutex, and stores it
 * as a JSON file in the app config directory. initialize loads the file. Window creation either
 * restores the saved entry or records the new window's state. Resize, move and close events keep
 * the entry current, and exit refreshes every open window and rewrites the file by writing a
 * temporary file and renaming it. The commands expose the file name, an explicit save and a
 * restore for one label. parse_window_states and format_window_states define the file format.
 */
#include "shell/plugins/window-state/plugin.hpp"

#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "shell/core/app.hpp"

namespace shell::plugins {
namespace {

bool read_u32(const Json& j, std::uint32_t& out) {
  // Accepts only unsigned integers up to 4294967295. Negative numbers, fractions and other types
  // fail.
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return false;
  out = std::uint32_t(j.get<std::uint64_t>());
  return true;
}

bool read_i32(const Json& j, std::int32_t& out) {
  if (j.is_number_unsigned()) {
    // The unsigned branch checks the upper bound (2147483647) and the signed branch the lower one.
    // Fractions and non-numbers fail.
    if (j.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max())) return false;
  } else if (!j.is_number_integer() || j.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min()) {
    return false;
  }
  out = std::int32_t(j.get<std::int64_t>());
  return true;
}

bool read_bool(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

// This order is also the layout of the array form and the index order of v in parse_entry.
constexpr const char* kMembers[] = {"width",  "height",    "x",       "y",         "prev_x",
                                    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// From an object with the ten members, or an array of the ten values in member order.
std::optional<WindowEntry> parse_entry(const Json& value) {
  // These pointers refer into `value`, so they stay valid only while it does.
  const Json* v[10];
  if (value.is_object()) {
    for (int i = 0; i < 10; ++i) {
      auto it = value.find(kMembers[i]);
      // An object missing any member is rejected. Extra members are ignored.
      if (it == value.end()) return std::nullopt;
      v[i] = &*it;
    }
  } else if (value.is_array() && value.size() == 10) {
    for (int i = 0; i < 10; ++i) v[i] = &value[std::size_t(i)];
  } else {
    return std::nullopt;
  }
  WindowEntry e;
  // The reads short-circuit: the first mistyped or out-of-range value stops parsing and rejects
  // the entry.
  bool ok = read_u32(*v[0], e.width) && read_u32(*v[1], e.height) && read_i32(*v[2], e.x) && read_i32(*v[3], e.y) &&
            read_i32(*v[4], e.prev_x) && read_i32(*v[5], e.prev_y) && read_bool(*v[6], e.maximized) &&
            read_bool(*v[7], e.visible) && read_bool(*v[8], e.decorated) && read_bool(*v[9], e.fullscreen);
  if (!ok) return std::nullopt;
  return e;
}

// Always writes the object form, which parse_entry reads back.
Json entry_json(const WindowEntry& e) {
  return {{"width", e.width},
          {"height", e.height},
          {"x", e.x},
          {"y", e.y},
          {"prev_x", e.prev_x},
          {"prev_y", e.prev_y},
          {"maximized", e.maximized},
          {"visible", e.visible},
          {"decorated", e.decorated},
          {"fullscreen", e.fullscreen}};
}

bool intersects(const WindowEntry& e, const Monitor& m) {
  // The sums are done in 64 bits, so adding a width to an x near the 32-bit limit cannot overflow.
  auto left = std::int64_t(e.x), top = std::int64_t(e.y);
  auto right = left + e.width, bottom = top + e.height;
  auto m_left = std::int64_t(m.position.x), m_top = std::int64_t(m.position.y);
  // Edges are half-open. A window at x 1920 next to a monitor at x 0 with width 1920 does not
  // intersect it.
  return left < m_left + m.size.width && right > m_left && top < m_top + m.size.height && bottom > m_top;
}

// Neither minimised, maximised nor full screen: the size and place to come back to.
bool normal(const NativeWindow& w) { return !w.is_minimized() && !w.is_maximized() && !w.is_fullscreen(); }

NativeWindow* native(const Window& window) {
  auto w = window.native();
  return w ? *w : nullptr;
}

std::optional<WindowStates> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file, like an unparsable one, gives nothing, and the caller then
  // starts with no saved states.
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_window_states(text.str());
}

// Replaces the file whole, so an interrupted write leaves the previous one.
Status write_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // An existing directory is not an error here.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the check makes errors from flushing the last data count as a write failure.
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return fail("cannot write " + temp.string());
    }
  }
  // The rename replaces the target in one step. Until then the old file is untouched.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return fail("cannot replace " + path.string());
  }
  return {};
}

class WindowState : public Plugin {
 public:
  explicit WindowState(WindowStateOptions options) : options_(std::move(options)) {}
  std::string name() const override { return "window-state"; }

  Status initialize(const App& app, const Json*) override {
    path_ = app.app_config_dir() / options_.filename;
    std::lock_guard lock(mutex_);
    // Any read or parse failure starts with an empty map instead of failing initialisation.
    states_ = read_file(path_).value_or(WindowStates{});
    return {};
  }

  void on_window_created(const App&, const Window& window) override {
    NativeWindow* w = native(window);
    if (!w) return;
    std::optional<WindowEntry> saved;
    {
      std::lock_guard lock(mutex_);
      auto it = states_.find(window.label());
      // An entry holding only default values counts as nothing saved. The copy is taken so that
      // the lock is released before any window calls.
      if (it != states_.end() && it->second != WindowEntry{}) saved = it->second;
    }
    if (saved) {
      restore_window(*w, *saved, options_.flags);
      // A window that opens maximised or full screen never reports its normal place: record
      // it as where the window was, so that the first move keeps it in prev_x, prev_y.
      if ((saved->maximized || saved->fullscreen) && (options_.flags & kPosition)) {
        std::lock_guard lock(mutex_);
        WindowEntry& e = states_[window.label()];
        // Sets x and y to prev_x and prev_y.
        e.x = e.prev_x;
        e.y = e.prev_y;
      }
      return;
    }
    // A window seen for the first time is shown and focused, and its live state is recorded as a
    // fresh entry.
    w->show();
    w->set_focus();
    std::lock_guard lock(mutex_);
    states_[window.label()] = refresh_entry({}, *w, options_.flags);
  }

  void on_window_event(const App&, const Window& window, WindowEvent& event) override {
    using K = WindowEvent::Kind;
    if (event.kind != K::Resized && event.kind != K::Moved && event.kind != K::CloseRequested) return;
    NativeWindow* w = native(window);
    if (!w) return;
    std::lock_guard lock(mutex_);
    // An unseen label gets a default entry here.
    WindowEntry& e = states_[window.label()];
    if (event.kind == K::Resized) {
      // Sizes are taken only in the normal state, so a maximised or full-screen size never
      // replaces the size to come back to.
      if ((options_.flags & kSize) && normal(*w)) {
        e.width = event.width;
        e.height = event.height;
      }
    } else if (event.kind == K::Moved) {
      if ((options_.flags & kPosition) && !w->is_minimized()) {
        // The current place is shifted into prev_x and prev_y first. When maximising moves the
        // window, the place before it then stays in prev_x and prev_y, where restore_window looks
        // for it.
        e.prev_x = e.x;
        e.prev_y = e.y;
        e.x = event.x;
        e.y = event.y;
      }
    } else {
      e = refresh_entry(e, *w, options_.flags);
    }
  }

  // The exit event; errors are ignored.
  void on_exit(const App& app) override { (void)save(app, options_.flags); }

  const CommandTable& commands() const override { return commands_; }

 private:
  Status save(const App& app, unsigned flags) {
    std::lock_guard lock(mutex_);
    for (const auto& window : app.windows())
      if (NativeWindow* w = native(window)) states_[window.label()] = refresh_entry(states_[window.label()], *w, flags);
    // Entries of windows that are no longer open are written too. The lock is held through the
    // write.
    return write_file(path_, format_window_states(states_));
  }

  // {flags} for save_window_state, {label, flags} for restore_state; flags default to the plugin's.
  Result<Json> answer(const Invoke& call, const std::string& command) {
    if (command == "filename") return Json(options_.filename);
    const Args args(call);
    unsigned flags = options_.flags;
    if (const Json& f = args["flags"]; !f.is_null()) {
      // The range runs up to kAllState, so any combination of the six flags is accepted.
      if (!f.is_number_integer() || f.get<std::int64_t>() < 0 || f.get<std::int64_t>() > kAllState)
        return args.invalid("`flags` must be a number from 0 to 63");
      flags = unsigned(f.get<std::int64_t>());
    }
    App app = call.app();
    if (command == "save_window_state") {
      Status saved = save(app, flags);
      if (!saved) return saved.error();
      return Json(nullptr);
    }
    const std::string* label = args.text("label");
    if (!label) return args.expected("a text `label`");
    // An unknown label fails here. A known label with no saved entry leaves the window as it is
    // and still answers null.
    auto native_window = app.native_window(*label);
    if (!native_window) return native_window.error();
    NativeWindow* w = *native_window;
    std::optional<WindowEntry> saved;
    {
      std::lock_guard lock(mutex_);
      auto it = states_.find(*label);
      if (it != states_.end() && it->second != WindowEntry{}) saved = it->second;
    }
    if (saved) restore_window(*w, *saved, flags);
    return Json(nullptr);
  }

  WindowStateOptions options_;
  std::filesystem::path path_;
  std::mutex mutex_;
  WindowStates states_;
  // Every command goes to answer with its own name, and answer tells them apart.
  CommandTable commands_ = [this] {
    CommandTable t;
    t.add_all({"filename", "save_window_state", "restore_state"}, CommandThread::Loop,
              [this](const Invoke& call, const std::string& command) { return answer(call, command); });
    return t;
  }();
};

}  // namespace

std::optional<WindowStates> parse_window_states(std::string_view text) {
  // With exceptions disabled, invalid text gives a discarded value. That is not an object, so it
  // yields nothing.
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return std::nullopt;
  WindowStates out;
  for (const auto& [label, value] : root.items()) {
    auto entry = parse_entry(value);
    // One bad entry rejects the whole file, not just that label.
    if (!entry) return std::nullopt;
    if (*entry != WindowEntry{}) out[label] = *entry;
  }
  return out;
}

std::string format_window_states(const WindowStates& states) {
  Json root = Json::object();
  for (const auto& [label, entry] : states) root[label] = entry_json(entry);
  // Invalid UTF-8 in a label is replaced rather than causing an exception.
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

void restore_window(NativeWindow& w, const WindowEntry& e, unsigned flags) {
  if (flags & kDecorations) w.set_decorations(e.decorated);
  if (flags & kPosition) {
    // The saved place is used only if it overlaps a monitor, and the first match is enough.
    // Otherwise the window stays where the system put it.
    for (const auto& monitor : w.monitors()) {
      if (!intersects(e, monitor)) continue;
      // Maximising or going full screen moved the window: its normal place is the one before.
      const bool moved_away = e.maximized || e.fullscreen;
      // For example, x 0 with prev_x 300 in a maximised entry puts the window at 300.
      w.set_position(moved_away ? PhysicalPosition{e.prev_x, e.prev_y} : PhysicalPosition{e.x, e.y});
      break;
    }
  }
  if (flags & kSize) w.set_size({e.width, e.height});
  // Position and size are applied before maximising, so they describe the normal geometry. A saved
  // false never unmaximises.
  if ((flags & kMaximized) && e.maximized) w.maximize();
  if (flags & kFullscreen) w.set_fullscreen(e.fullscreen);
  // A saved hidden state does not hide the window; it only leaves it unshown.
  if ((flags & kVisible) && e.visible) {
    w.show();
    w.set_focus();
  }
}

WindowEntry refresh_entry(WindowEntry e, const NativeWindow& w, unsigned flags) {
  if (flags & kMaximized) e.maximized = w.is_maximized();
  if (flags & kFullscreen) e.fullscreen = w.is_fullscreen();
  if (flags & kDecorations) e.decorated = w.is_decorated();
  if (flags & kVisible) e.visible = w.is_visible();
  // Geometry is read only in the normal state, so a maximised, full-screen or minimised window
  // keeps its last normal size and place.
  const bool normal_geometry = normal(w);
  if ((flags & kSize) && normal_geometry) {
    PhysicalSize size = w.inner_size();
    // A zero inner size is not recorded.
    if (size.width > 0 && size.height > 0) {
      e.width = size.width;
      e.height = size.height;
    }
  }
  if ((flags & kPosition) && normal_geometry) {
    PhysicalPosition at = w.outer_position();
    e.x = at.x;
    e.y = at.y;
  }
  return e;
}

std::unique_ptr<Plugin> window_state(WindowStateOptions options) {
  return std::make_unique<WindowState>(std::move(options));
}

}  // namespace shell::plugins
