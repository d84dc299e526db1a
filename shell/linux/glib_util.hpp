#pragma once
// Small GLib helpers shared by the Linux backend and its OS services.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string_view>

#include "shell/core/image.hpp"
#include "shell/core/result.hpp"

namespace shell::glib {

// Owns one reference of a GObject held beyond a scope, where g_autoptr does not fit.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// One reference of a GObject, that a copy shares by taking one more: for callables that are
// copied, such as a std::function's.
template <class T>
class Ref {
 public:
  explicit Ref(T* object) : object_(static_cast<T*>(g_object_ref(object))) {}
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref& operator=(const Ref&) = delete;
  ~Ref() { g_object_unref(object_); }
  T* get() const { return object_; }

 private:
  T* object_;
};

// The same for a value that `Free` releases: boxed types, contexts.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* value) const {
    Free(value);
  }
};
template <class T, auto Free>
using Held = std::unique_ptr<T, FreeWith<Free>>;

// Exactly width x height straight RGBA pixels, rows packed, each side fitting an int.
bool well_formed(const Image& image);
// The image as a pixbuf; null unless it is well formed.
Owned<GdkPixbuf> pixbuf_from(const Image& image);

// Runs `task` from the default main loop at `priority`; a panic escaping it ends the process.
// Safe to call from any thread.
void on_main_loop(std::function<void()> task, int priority = G_PRIORITY_DEFAULT);

// Runs `task` from the default main loop once `bus` has sent its queued messages: a task that
// ends the process must not cut off the reply to the call that caused it.
void after_replies(GDBusConnection* bus, std::function<void()> task);

// The error's message, or `fallback` when there is none.
Error error_of(const GError* error, std::string_view fallback);

}  // namespace shell::glib
