#include <gio/gio.h>

#include <memory>
#include <set>

#include "shell/core/os_open.hpp"

namespace shell::os {
namespace {

using GText = std::unique_ptr<gchar, decltype(&g_free)>;

Error take_error(GError* error, const std::string& fallback) {
  std::string text = error ? error->message : fallback;
  g_clear_error(&error);
  return fail(text);
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  GText uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
  if (!uri) return take_error(error, "not an absolute path: " + path.string());
  return std::string(uri.get());
}

// org.freedesktop.FileManager1 on the session bus: ShowItems(uris, startup id).
bool show_items(const std::vector<std::string>& uris) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return take_error(error, "no application opens " + uri);
}

Status reveal_in_folder(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> uris;
  std::set<std::filesystem::path> folders;
  for (const auto& path : paths) {
    auto uri = file_uri(path);
    if (!uri) return uri.error();
    uris.push_back(std::move(uri.value()));
    // "/a/b/" names the item "/a/b".
    const auto item = path.has_filename() ? path : path.parent_path();
    folders.insert(item.parent_path());
  }
  if (show_items(uris)) return {};
  for (const auto& folder : folders) {
    auto uri = file_uri(folder);
    if (!uri) return uri.error();
    if (Status opened = open_uri(*uri); !opened) return opened;
  }
  return {};
}

}  // namespace shell::os
