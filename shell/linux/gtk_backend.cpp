// The GTK 3 + WebKitGTK backend: event loop, windows with their web views, folders.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/core/backend.hpp"
#include "shell/core/panic.hpp"
#include "shell/linux/gtk_tray.hpp"

namespace shell {
namespace {

GdkPixbuf* pixbuf_from(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < std::size_t(image.width) * image.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                int(image.height), int(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : exe.parent_path();
}

// Runs a task posted to the loop; a panic escaping it ends the process.
gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  guard(*task);
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class GtkWebWindow : public NativeWindow {
 public:
  GtkWebWindow(WebKitWebContext* context, const WindowConfig& config, const WebviewSetup& setup,
               const Image& default_icon, WindowCallbacks callbacks)
      : callbacks_(std::move(callbacks)), label_(config.label) {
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
    gtk_window_set_decorated(window_, config.decorations);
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
    if (GdkPixbuf* icon = pixbuf_from(config.icon ? *config.icon : default_icon)) {
      gtk_window_set_icon(window_, icon);
      g_object_unref(icon);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& script : setup.scripts) {
      WebKitUserScript* user_script = webkit_user_script_new(
          script.source.c_str(),
          script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         nullptr));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_message), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);

    webkit_web_view_load_uri(view_, setup.url.c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (config.maximized) gtk_window_maximize(window_);
    if (config.fullscreen) gtk_window_fullscreen(window_);
    if (config.visible) {
      gtk_widget_show(GTK_WIDGET(window_));
      if (config.focused) gtk_window_present(window_);
    }
  }

  ~GtkWebWindow() override {
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      g_signal_handlers_disconnect_by_data(view_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
      g_object_unref(window_);
    }
  }

  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void set_focus() override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    // Focus never restores a hidden or minimised window.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || minimised) return;
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  }

  void send_to_page(const std::string& message) override {
    WebKitUserMessage* m = webkit_user_message_new("kelbri.event", g_variant_new_string(message.c_str()));
    webkit_web_view_send_message_to_page(view_, m, nullptr, nullptr, nullptr);
  }

 private:
  static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), "kelbri.call") != 0) return FALSE;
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
    auto held = std::shared_ptr<WebKitUserMessage>(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
    call.reply = [held](std::string text) {
      webkit_user_message_send_reply(held.get(), webkit_user_message_new("kelbri.reply", g_variant_new_string(text.c_str())));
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

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    int scale = gtk_widget_get_scale_factor(widget);
    if (configure->x != self->x_ || configure->y != self->y_) {
      self->x_ = configure->x;
      self->y_ = configure->y;
      WindowEvent event{WindowEvent::Kind::Moved};
      event.x = configure->x * scale;
      event.y = configure->y * scale;
      self->raise(event);
    }
    if (configure->width != self->width_ || configure->height != self->height_) {
      self->width_ = configure->width;
      self->height_ = configure->height;
      WindowEvent event{WindowEvent::Kind::Resized};
      event.width = unsigned(configure->width * scale);
      event.height = unsigned(configure->height * scale);
      self->raise(event);
    }
    return FALSE;
  }

  WindowCallbacks callbacks_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::uint64_t page_ = 0;
  int x_ = INT32_MIN, y_ = INT32_MIN, width_ = -1, height_ = -1;
};

class GtkBackend : public Backend {
 public:
  GtkBackend() : loop_thread_(std::this_thread::get_id()) {
    context_ = webkit_web_context_new();
    webkit_web_context_set_web_extensions_directory(context_, (executable_dir() / "webext").c_str());
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), free_posted);
    return true;
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  void run(std::function<void()> on_start) override {
    on_start();
    gtk_main();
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
    return std::unique_ptr<NativeWindow>(new GtkWebWindow(context_, config, webview, default_icon, std::move(callbacks)));
  }

  Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config, std::function<void(const MenuEvent&)> on_menu,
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
