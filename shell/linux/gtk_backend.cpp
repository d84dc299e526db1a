// The GTK 3 + WebKitGTK backend: event loop, windows with their web views, folders.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status  // Xlib's, not the shell's
#endif
#include <glib-unix.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/core/backend.hpp"
#include "shell/core/names.hpp"
#include "shell/core/panic.hpp"
#include "shell/linux/glib_util.hpp"
#include "shell/linux/gtk_tray.hpp"

namespace shell {
namespace {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

constexpr double kMemoryCheckSeconds = 300;

Monitor monitor_info(GdkMonitor* monitor) {
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  auto size = [scale](int width, int height) {
    return PhysicalSize{std::uint32_t(std::max(width, 0) * scale), std::uint32_t(std::max(height, 0) * scale)};
  };
  return {model ? model : "",
          {area.x * scale, area.y * scale},
          size(area.width, area.height),
          {work.x * scale, work.y * scale},
          size(work.width, work.height),
          double(scale)};
}

// Whether GTK can draw a frameless window's drop shadow itself: the screen composites, has an
// alpha visual and, on X11, the window manager takes the shadow's extents into account.
bool screen_draws_client_shadows(GdkScreen* screen) {
  if (!gdk_screen_is_composited(screen) || !gdk_screen_get_rgba_visual(screen)) return false;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SCREEN(screen))
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
#endif
  return true;
}

// Whether the system has a GPU render node. Without one the engine's accelerated compositing
// runs on the CPU through GL as well, and only delays the first frame and holds more memory.
bool gpu_present() {
  static const bool present = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
      if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
  }();
  return present;
}

class GtkWebWindow : public NativeWindow {
 public:
  GtkWebWindow(WebKitWebContext* context, const WindowConfig& config, const WebviewSetup& setup,
               const Image& default_icon, WindowCallbacks callbacks)
      : callbacks_(std::move(callbacks)),
        label_(config.label),
        decorated_(config.decorations),
        shadow_(config.shadow),
        transparent_(config.transparent),
        maximizable_(config.maximizable),
        minimizable_(config.minimizable),
        always_on_top_(config.always_on_top),
        theme_(config.theme) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, config.title.c_str());
    if (config.inner_size)
      gtk_window_set_default_size(window_, int(config.inner_size->width), int(config.inner_size->height));
    if (config.min_inner_size || config.max_inner_size) {
      GdkGeometry hints{};
      int mask = 0;
      if (config.min_inner_size) {
        hints.min_width = int(config.min_inner_size->width);
        hints.min_height = int(config.min_inner_size->height);
        mask |= GDK_HINT_MIN_SIZE;
      }
      if (config.max_inner_size) {
        hints.max_width = int(config.max_inner_size->width);
        hints.max_height = int(config.max_inner_size->height);
        mask |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(mask));
    }
    gtk_window_set_resizable(window_, config.resizable);
    apply_frame();
    gtk_window_set_deletable(window_, config.closable);
    gtk_window_set_keep_above(window_, config.always_on_top);
    gtk_window_set_keep_below(window_, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_window_set_accept_focus(window_, TRUE);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (config.position) gtk_window_move(window_, int(config.position->x), int(config.position->y));
    if (config.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window_)))
        gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
    if (auto icon = glib::pixbuf_from(config.icon ? *config.icon : default_icon))
      gtk_window_set_icon(window_, icon.get());

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    for (const auto& script : setup.scripts) {
      g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(
          script.source.c_str(),
          script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
    }
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The page sees the same features either way.
    if (!gpu_present())
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The minimum also as the view's own, so that a shadow's margin comes on top of it.
    if (config.min_inner_size)
      gtk_widget_set_size_request(GTK_WIDGET(view_), int(config.min_inner_size->width),
                                  int(config.min_inner_size->height));

    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_message), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(on_allocate), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
    screen_ = gtk_window_get_screen(window_);
    g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
    recheck_frame_soon();  // a compositor that came just before this window

    webkit_web_view_load_uri(view_, setup.url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (config.maximized) gtk_window_maximize(window_);
    if (config.fullscreen) gtk_window_fullscreen(window_);
  }

  ~GtkWebWindow() override {
    g_signal_handlers_disconnect_by_data(screen_, this);
    if (frame_recheck_) g_source_remove(frame_recheck_);
    if (remap_) g_source_remove(remap_);
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      g_signal_handlers_disconnect_by_data(view_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
      g_object_unref(window_);
    }
  }

  void show() override {
    // Window managers place a window that maps anew, some only keeping it on the screen: ask
    // for the place before the window maps and once more when it has.
    if (!is_visible() && hidden_at_) {
      gtk_window_move(window_, hidden_at_->x, hidden_at_->y);
      return_to_ = hidden_at_;
    }
    gtk_widget_show(GTK_WIDGET(window_));
  }

  void hide() override {
    if (is_visible() && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      hidden_at_.reset();
      if (!(state() & kMovedAway)) hidden_at_ = GdkPoint{x, y};
    }
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  void set_focus() override {
    // Focus never restores a hidden or minimised window.
    if (!is_visible() || is_minimized()) return;
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  }

  void send_to_page(const std::string& message) override {
    WebKitUserMessage* m = webkit_user_message_new(names::kEventMessage, g_variant_new_string(message.c_str()));
    webkit_web_view_send_message_to_page(view_, m, nullptr, nullptr, nullptr);
  }

  PhysicalSize inner_size() const override {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);  // without the shadow; the view fills the rest
    return {std::uint32_t(std::max(width, 0) * scale()), std::uint32_t(std::max(height, 0) * scale())};
  }

  PhysicalSize outer_size() const override {
    GdkRectangle frame;
    if (!system_frame(frame)) return inner_size();
    return {std::uint32_t(std::max(frame.width, 0) * scale()), std::uint32_t(std::max(frame.height, 0) * scale())};
  }

  PhysicalPosition inner_position() const override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int x = 0, y = 0;
    if (!gdk) {
      gtk_window_get_position(window_, &x, &y);
      return {x * scale(), y * scale()};
    }
    gdk_window_get_origin(gdk, &x, &y);
    int dx = 0, dy = 0;  // the shadow's margin
    if (client_shadow_ && gtk_widget_get_allocated_width(GTK_WIDGET(view_)) > 1)
      gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), 0, 0, &dx, &dy);
    return {(x + dx) * scale(), (y + dy) * scale()};
  }

  PhysicalPosition outer_position() const override {
    GdkRectangle frame;
    if (!system_frame(frame)) return inner_position();
    return {frame.x * scale(), frame.y * scale()};
  }

  double scale_factor() const override { return scale(); }

  std::string title() const override {
    const char* title = gtk_window_get_title(window_);
    return title ? title : "";
  }

  Theme theme() const override {
    if (theme_) return *theme_;
    gboolean prefer_dark = FALSE;
    g_autofree gchar* name = nullptr;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &name, nullptr);
    bool dark = prefer_dark;
    if (name) {
      g_autofree gchar* folded = g_ascii_strdown(name, -1);
      dark = dark || std::strstr(folded, "dark");
    }
    return dark ? Theme::Dark : Theme::Light;
  }

  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  bool is_focused() const override { return gtk_window_is_active(window_); }
  bool is_maximized() const override { return state() & GDK_WINDOW_STATE_MAXIMIZED; }
  bool is_minimized() const override { return state() & GDK_WINDOW_STATE_ICONIFIED; }
  bool is_fullscreen() const override { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
  bool is_decorated() const override { return decorated_; }
  bool is_resizable() const override { return gtk_window_get_resizable(window_); }
  bool is_maximizable() const override { return maximizable_ && is_resizable(); }
  bool is_minimizable() const override { return minimizable_; }
  bool is_closable() const override { return gtk_window_get_deletable(window_); }
  bool is_enabled() const override { return gtk_widget_get_sensitive(GTK_WIDGET(window_)); }
  bool is_always_on_top() const override { return always_on_top_; }

  void set_size(PhysicalSize inner) override {
    int s = scale();
    gtk_window_resize(window_, std::max(1, int(inner.width) / s), std::max(1, int(inner.height) / s));
  }

  void set_position(PhysicalPosition outer) override {
    double s = scale();
    const GdkPoint at{int(std::floor(outer.x / s)), int(std::floor(outer.y / s))};
    gtk_window_move(window_, at.x, at.y);
    if (!is_visible()) hidden_at_ = at;
  }

  void set_decorations(bool on) override {
    if (on == decorated_) return;
    decorated_ = on;
    if (!apply_frame()) gtk_window_set_decorated(window_, on);
  }

  void maximize() override { gtk_window_maximize(window_); }
  void unmaximize() override { gtk_window_unmaximize(window_); }
  void minimize() override { gtk_window_iconify(window_); }
  void set_fullscreen(bool on) override { on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_); }
  void close() override { gtk_window_close(window_); }

  void start_dragging() override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk || !press_) return;
    GdkModifierType held{};
    gdk_window_get_device_position(gdk, pointer(), nullptr, nullptr, &held);
    // Only while the button that was pressed is still down: a drag without one would follow
    // the pointer until the next click.
    if (press_->button < 1 || press_->button > 5 || !(held & (GDK_BUTTON1_MASK << (press_->button - 1)))) return;
    gtk_window_begin_move_drag(window_, int(press_->button), press_->x, press_->y, press_->time);
  }

  std::vector<Monitor> monitors() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(monitor));
    return out;
  }

  std::optional<Monitor> current_monitor() const override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor =
        gdk ? gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), gdk) : nullptr;
    if (!monitor) return primary_monitor();
    return monitor_info(monitor);
  }

  std::optional<Monitor> primary_monitor() const override {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(window_)));
    if (!monitor) return std::nullopt;
    return monitor_info(monitor);
  }

  void toggle_devtools() override {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
  }

  PhysicalPosition cursor_position() const override {
    int x = 0, y = 0;
    gdk_device_get_position(pointer(), nullptr, &x, &y);
    return {x * scale(), y * scale()};
  }

 private:
  struct Press {
    guint button;
    int x, y;  // root coordinates
    guint32 time;
  };

  // States in which the window manager has moved the window from its own place.
  static constexpr int kMovedAway =
      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;

  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  GdkWindowState state() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  }

  GdkDevice* pointer() const {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_))));
  }

  // The rectangle of the system frame around the window, when it has one.
  bool system_frame(GdkRectangle& frame) const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!decorated_ || !gdk) return false;
    gdk_window_get_frame_extents(gdk, &frame);
    return true;
  }

  static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), names::kCallMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssb)"))) return FALSE;
    const char* body = nullptr;
    const char* uri = nullptr;
    gboolean main_frame = FALSE;
    g_variant_get(params, "(&s&sb)", &body, &uri, &main_frame);

    RawCall call;
    call.window = self->label_;
    call.webview = self->label_;
    call.frame_url = uri;
    call.main_frame = main_frame;
    call.body = body;
    call.page = self->page_;
    // Holding the message keeps the page's call open until the reply, or until it is dropped.
    call.reply = [held = glib::Ref(message)](PageAnswer answer) {
      GVariant* params = g_variant_new("(bbs)", answer.ok, answer.plain, answer.text.c_str());
      webkit_user_message_send_reply(held.get(), webkit_user_message_new(names::kReplyMessage, params));
    };
    guard([&] { self->callbacks_.on_call(std::move(call)); });
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    ++self->page_;
    guard([&] { self->callbacks_.on_page(self->page_); });
  }

  void raise(WindowEvent& event) {
    guard([&] { callbacks_.on_event(event); });
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    static_cast<GtkWebWindow*>(data)->raise(event);
    return event.close_prevented;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    g_signal_handlers_disconnect_by_data(self->window_, self);
    g_signal_handlers_disconnect_by_data(self->view_, self);
    g_object_unref(self->window_);
    self->window_ = nullptr;
    WindowEvent event{WindowEvent::Kind::Destroyed};
    self->raise(event);  // the shell forgets the window here
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    WindowEvent event{WindowEvent::Kind::Focused};
    event.focused = focus->in;
    static_cast<GtkWebWindow*>(data)->raise(event);
    return FALSE;
  }

  // The press that a page's start_dragging follows; the view still handles it.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* button, gpointer data) {
    if (button->type == GDK_BUTTON_PRESS) {
      auto* self = static_cast<GtkWebWindow*>(data);
      self->press_ = Press{button->button, int(button->x_root), int(button->y_root), button->time};
    }
    return FALSE;
  }

  // A frameless window with a shadow: client-side decorations with a title bar that is never
  // shown, so GTK draws only the shadow and lets the user resize by the edges. Where GTK cannot
  // draw the shadow (the screen does not composite, now or any more) it would paint a solid
  // border instead, so the window stays plain. Switching needs the window unrealised: its
  // place, its page's size and its visibility are kept. False when nothing changed.
  bool apply_frame() {
    const bool shadow = !decorated_ && shadow_ && screen_draws_client_shadows(gtk_window_get_screen(window_));
    if (shadow == client_shadow_ && gtk_window_get_decorated(window_) == (decorated_ || shadow)) return false;
    GtkWidget* widget = GTK_WIDGET(window_);
    const bool realized = gtk_widget_get_realized(widget);
    const bool visible = gtk_widget_get_visible(widget);
    int x = 0, y = 0, width = 0, height = 0;
    if (realized) {
      gtk_window_get_position(window_, &x, &y);
      gtk_window_get_size(window_, &width, &height);
      if (visible) gtk_widget_hide(widget);
      gtk_widget_unrealize(widget);
    }
    client_shadow_ = shadow;
    GdkScreen* screen = gtk_window_get_screen(window_);
    GdkVisual* rgba = shadow || transparent_ ? gdk_screen_get_rgba_visual(screen) : nullptr;
    gtk_widget_set_visual(widget, rgba ? rgba : gdk_screen_get_system_visual(screen));
    gtk_window_set_titlebar(window_, shadow ? gtk_fixed_new() : nullptr);
    gtk_window_set_decorated(window_, decorated_ || shadow);
    if (realized) {
      gtk_window_resize(window_, std::max(width, 1), std::max(height, 1));
      gtk_window_move(window_, x, y);
      if (visible) {
        return_to_ = GdkPoint{x, y};
        gtk_widget_show(widget);
        map_until_mapped();
      }
    }
    return true;
  }

  // The screen's compositing changes as a window manager comes or goes. One that is going away
  // may still take the map request of the window made anew, and never map it: ask again until
  // the window is on screen.
  void map_until_mapped() {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_SCREEN(screen_)) return;
    if (!remap_) remap_ = g_timeout_add(500, remap, this);
    remaps_left_ = 10;
#endif
  }

  static gboolean remap(gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
#ifdef GDK_WINDOWING_X11
    // The place asked for is kept until the window maps.
    GdkWindow* gdk = self->window_ ? gtk_widget_get_window(GTK_WIDGET(self->window_)) : nullptr;
    if (gdk && self->return_to_ && gtk_widget_get_visible(GTK_WIDGET(self->window_)) && --self->remaps_left_ > 0) {
      gdk_window_show(gdk);  // maps it again, also where GDK takes it for mapped
      gdk_display_flush(gdk_window_get_display(gdk));
      return G_SOURCE_CONTINUE;
    }
#endif
    self->remap_ = 0;
    return G_SOURCE_REMOVE;
  }

  // A compositor often comes with a new window manager, which GDK looks up at most every 15 s:
  // until it knows whether that one takes a shadow's extents, look again every second.
  static void on_composited_changed(GdkScreen*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->window_) return;
    self->apply_frame();
    self->recheck_frame_soon();
  }

  void recheck_frame_soon() {
    if (frame_recheck_ || client_shadow_ || decorated_ || !shadow_ || !gdk_screen_is_composited(screen_)) return;
    frame_rechecks_left_ = 20;
    frame_recheck_ = g_timeout_add_seconds(1, recheck_frame, this);
  }

  static gboolean recheck_frame(gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->window_) self->apply_frame();
    if (self->window_ && !self->client_shadow_ && --self->frame_rechecks_left_ > 0) return G_SOURCE_CONTINUE;
    self->frame_recheck_ = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (auto at = std::exchange(self->return_to_, std::nullopt)) {
      int x = 0, y = 0;
      gtk_window_get_position(self->window_, &x, &y);
      if (x != at->x || y != at->y) gtk_window_move(self->window_, at->x, at->y);
    }
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->report_geometry();
    return FALSE;
  }

  // The shadow's margin settles when the view is laid out.
  static void on_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->report_geometry();
  }

  // Moved with the outer position, Resized with the inner size, each when it changed.
  void report_geometry() {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    PhysicalPosition position = outer_position();
    PhysicalSize size = inner_size();
    bool moved = !last_position_ || *last_position_ != position;
    bool resized = !last_size_ || *last_size_ != size;
    last_position_ = position;
    last_size_ = size;
    if (moved) {
      WindowEvent event{WindowEvent::Kind::Moved};
      event.x = position.x;
      event.y = position.y;
      raise(event);
    }
    if (resized) {
      WindowEvent event{WindowEvent::Kind::Resized};
      event.width = size.width;
      event.height = size.height;
      raise(event);
    }
  }

  WindowCallbacks callbacks_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::uint64_t page_ = 0;
  bool decorated_;
  bool shadow_;  // asked for; drawn only where the screen composites
  bool transparent_;
  bool client_shadow_ = false;  // drawn now
  GdkScreen* screen_ = nullptr;
  guint frame_recheck_ = 0;
  int frame_rechecks_left_ = 0;
  guint remap_ = 0;  // while the window made anew waits to map
  int remaps_left_ = 0;
  bool maximizable_;
  bool minimizable_;
  bool always_on_top_;
  std::optional<Theme> theme_;
  std::optional<Press> press_;
  std::optional<PhysicalPosition> last_position_;
  std::optional<GdkPoint> hidden_at_;  // where the window was when it was hidden, in GTK's units
  std::optional<GdkPoint> return_to_;  // asked for again once the window has mapped
  std::optional<PhysicalSize> last_size_;
};

class GtkBackend : public Backend {
 public:
  GtkBackend() : loop_thread_(std::this_thread::get_id()) {
    // A web process checks its own memory use by reading its whole memory map, tens of
    // milliseconds each time, by default every 30 s, also while the window is hidden and the page
    // idle. Every 5 minutes is enough: pressure on the system's memory still reaches it at once
    // from the UI process's monitor.
    g_autoptr(WebKitMemoryPressureSettings) memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_web_context_set_web_extensions_directory(context_, (executable_dir() / "webext").c_str());
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    glib::on_main_loop(std::move(task));
    return true;
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  void run(std::function<void()> on_start, std::function<void()> on_end_request) override {
    on_start();
    {
      EndSignals end_signals(*this, std::move(on_end_request));
      gtk_main();
    }
    // The engine writes the last answers to its pages from its own threads; give them a moment
    // before the process ends (50 ms was too short on a busy machine).
    g_usleep(250 * 1000);
  }

  void quit() override {
    {
      std::lock_guard lock(mutex_);
      accepting_ = false;
    }
    gtk_main_quit();
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config, const WebviewSetup& webview,
                                                      const Image& default_icon, WindowCallbacks callbacks) override {
    return std::unique_ptr<NativeWindow>(
        new GtkWebWindow(context_, config, webview, default_icon, std::move(callbacks)));
  }

  Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config,
                                                  std::function<void(const MenuEvent&)> on_menu,
                                                  std::function<void(const TrayIconEvent&)> on_icon) override {
    return make_gtk_tray(config, std::move(on_menu), std::move(on_icon));
  }

  void restart(const std::vector<std::string>& args) override {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
  }

  std::filesystem::path roaming_data_dir() const override { return g_get_user_config_dir(); }

 private:
  // While the loop runs, the signals that end a session's programs (log-out, Ctrl+C, a closed
  // terminal) are a request to end. The first removes the handlers, which gives all of them
  // their default action back: a second one ends the process at once.
  class EndSignals {
   public:
    EndSignals(GtkBackend& backend, std::function<void()> on_end) : backend_(backend), on_end_(std::move(on_end)) {
      if (!on_end_) return;
      for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sources_[i] = g_unix_signal_add(kSignals[i], on_signal, this);
    }
    ~EndSignals() { remove(); }
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

   private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    static gboolean on_signal(gpointer data) {
      auto* self = static_cast<EndSignals*>(data);
      self->remove();
      // Queued, so that it runs once this signal's handler has gone too.
      self->backend_.post(std::move(self->on_end_));
      return G_SOURCE_REMOVE;
    }

    void remove() {
      for (auto& source : sources_)
        if (source) g_source_remove(std::exchange(source, 0));
    }

    GtkBackend& backend_;
    std::function<void()> on_end_;
    guint sources_[std::size(kSignals)] = {};
  };

  std::thread::id loop_thread_;
  WebKitWebContext* context_ = nullptr;
  std::mutex mutex_;
  bool accepting_ = true;
};

}  // namespace

std::unique_ptr<Backend> make_platform_backend() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace shell
