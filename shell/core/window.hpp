/*
 * Holds plain data for creating a window, the event passed to its listeners, and two classes.
 * Window is a copyable label plus shared app state that only App and WindowBuilder can make.
 * WindowBuilder fills a WindowConfig with chained setters until build.
 */
#pragma once
// Web-view windows: the settings a window is built with, its events and its handle.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/image.hpp"
#include "shell/core/result.hpp"

namespace shell {

class App;
class NativeWindow;
struct AppState;

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

enum class Theme { Light, Dark };

struct InitScript {
  std::string source;
  // True injects into the top frame only; false injects into every frame.
  bool main_frame_only = true;
};

struct WindowConfig {
  std::string label;
  std::string url = "/";  // an application path, resolved against the front-end location
  std::string title;
  // Unset leaves the choice to the backend.
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool shadow = true;
  // build applies visible and focused after the plugins have seen the window.
  bool visible = true;
  bool focused = true;
  bool maximized = false;
  bool fullscreen = false;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool transparent = false;
  bool skip_taskbar = false;
  std::optional<Image> icon;  // none: the application's default window icon
  std::optional<Theme> theme;
  std::vector<InitScript> init_scripts;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Resized, Moved };
  Kind kind;
  // focused, x/y and width/height mean something only for the kind named beside them, and stay
  // zero otherwise.
  bool focused = false;            // Focused
  int x = 0, y = 0;                // Moved, physical pixels
  unsigned width = 0, height = 0;  // Resized, physical pixels

  // CloseRequested only: keep the window open.
  void prevent_close() { close_prevented = true; }
  // Read after listeners and plugins have run: the GTK backend returns it from delete-event, and
  // true keeps the window open.
  bool close_prevented = false;
};

// A handle to a window; the shell owns the window itself.
class Window {
 public:
  const std::string& label() const { return label_; }
  Status show() const;
  Status hide() const;
  Status set_focus() const;
  // The native window while it exists; loop thread only.
  Result<NativeWindow*> native() const;

 private:
  friend class App;
  friend class WindowBuilder;
  // A handle can outlive its window. Later calls then fail on the loop thread, or their posted
  // work is skipped.
  Window(std::shared_ptr<AppState> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

  template <class Op>
  Status run(Op op) const;

  // The handle keeps the whole app state alive as long as it exists.
  std::shared_ptr<AppState> app_;
  std::string label_;
};

class WindowBuilder {
 public:
  // url may be relative; it is resolved only in build.
  WindowBuilder(const App& app, std::string label, std::string url);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  WindowBuilder& max_inner_size(double width, double height);
  WindowBuilder& position(double x, double y);
  WindowBuilder& center();
  WindowBuilder& resizable(bool on);
  WindowBuilder& decorations(bool on);
  WindowBuilder& shadow(bool on);
  WindowBuilder& visible(bool on);
  WindowBuilder& focused(bool on);
  WindowBuilder& maximized(bool on);
  WindowBuilder& fullscreen(bool on);
  WindowBuilder& minimizable(bool on);
  WindowBuilder& maximizable(bool on);
  WindowBuilder& closable(bool on);
  WindowBuilder& always_on_top(bool on);
  WindowBuilder& always_on_bottom(bool on);
  WindowBuilder& transparent(bool on);
  WindowBuilder& skip_taskbar(bool on);
  WindowBuilder& icon(Image icon);
  WindowBuilder& theme(std::optional<Theme> theme);
  WindowBuilder& initialization_script(std::string source, bool main_frame_only = true);

  const WindowConfig& config() const { return config_; }
  // Loop thread only.
  Result<Window> build();

 private:
  std::shared_ptr<AppState> app_;
  WindowConfig config_;
};

}  // namespace shell
