// Web process side of the command channel.
//
// Every frame gets `__kelbri_ipc(body, callback)`. A call travels to the UI process with the
// calling frame's address and whether it is the main frame, read from the engine at call time;
// the UI's reply goes to `callback(ok, plain, text)`: the value is `text` itself where `plain`,
// else JSON text. The main frame also gets `__kelbri_sink(callback)`, which receives the events
// the UI sends to the page. The shell's page script takes both functions and removes them from
// the global object before any page script runs. The extension also caps the engine's
// garbage-collection marking threads.
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <map>

#include "shell/core/names.hpp"

namespace {

// Threads that mark the page's heap in a garbage collection. The engine starts one per core; on
// the service's pages most of them only wake and wait again, which costs more CPU time and
// context switches than their share of the marking saves.
constexpr guint kGcMarkers = 2;

WebKitWebExtension* g_extension = nullptr;
// The event sink of each page's current main document.
std::map<guint64, JSCValue*> g_sinks;

struct FrameRef {
  WebKitFrame* frame;
  guint64 page_id;
};

void free_frame_ref(gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  g_object_unref(ref->frame);
  delete ref;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* callback = static_cast<JSCValue*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bbs)")) && jsc_value_is_function(callback)) {
      gboolean ok = FALSE, plain = FALSE;
      const char* text = nullptr;
      g_variant_get(params, "(bb&s)", &ok, &plain, &text);
      JSCValue* ignored = jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_BOOLEAN, plain, G_TYPE_STRING,
                                                  text, G_TYPE_NONE);
      if (ignored) g_object_unref(ignored);
    }
    g_object_unref(reply);
  }
  // No reply: the UI dropped the call; the page's promise stays pending.
  g_object_unref(callback);
}

void call_native(const char* body, JSCValue* callback, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, ref->page_id);
  if (!page || !body || !callback) return;
  const char* uri = webkit_frame_get_uri(ref->frame);
  GVariant* params = g_variant_new("(ssb)", body, uri ? uri : "", webkit_frame_is_main_frame(ref->frame));
  WebKitUserMessage* message = webkit_user_message_new(shell::names::kCallMessage, params);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(callback));
}

void set_sink(JSCValue* callback, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  if (!webkit_frame_is_main_frame(ref->frame) || !callback || !jsc_value_is_function(callback)) return;
  if (auto it = g_sinks.find(ref->page_id); it != g_sinks.end()) g_object_unref(it->second);
  g_sinks[ref->page_id] = JSC_VALUE(g_object_ref(callback));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  guint64 page_id = webkit_web_page_get_id(page);
  if (webkit_frame_is_main_frame(frame)) {
    if (auto it = g_sinks.find(page_id); it != g_sinks.end()) {
      g_object_unref(it->second);
      g_sinks.erase(it);
    }
    JSCValue* sink = jsc_value_new_function(context, shell::names::kNativeSink, G_CALLBACK(set_sink),
                                            new FrameRef{WEBKIT_FRAME(g_object_ref(frame)), page_id}, free_frame_ref,
                                            G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    jsc_context_set_value(context, shell::names::kNativeSink, sink);
    g_object_unref(sink);
  }
  JSCValue* ipc = jsc_value_new_function(context, shell::names::kNativeCall, G_CALLBACK(call_native),
                                         new FrameRef{WEBKIT_FRAME(g_object_ref(frame)), page_id}, free_frame_ref,
                                         G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  jsc_context_set_value(context, shell::names::kNativeCall, ipc);
  g_object_unref(ipc);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), shell::names::kEventMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  auto it = g_sinks.find(webkit_web_page_get_id(page));
  if (it != g_sinks.end() && params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    JSCValue* ignored =
        jsc_value_function_call(it->second, G_TYPE_STRING, g_variant_get_string(params, nullptr), G_TYPE_NONE);
    if (ignored) g_object_unref(ignored);
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  guint markers = 0;
  if (jsc_options_get_uint("numberOfGCMarkers", &markers) && markers > kGcMarkers)
    jsc_options_set_uint("numberOfGCMarkers", kGcMarkers);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
