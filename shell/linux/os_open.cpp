/*
 * Opens URIs with the desktop's default handler and reveals files in a file manager.
 * reveal_in_folder first asks a FileManager1 service to show all the items in one call, and if
 * that fails opens each distinct containing folder instead.
 */
#include <gio/gio.h>

#include <set>

#include "shell/core/os_open.hpp"
#include "shell/linux/glib_util.hpp"

namespace shell::os {
namespace {

Result<std::string> file_uri(const std::filesystem::path& path) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  // g_filename_to_uri accepts only absolute paths.
  if (!uri) return glib::error_of(error, "not an absolute path: " + path.string());
  return std::string(uri);
}

// org.freedesktop.FileManager1 on the session bus: ShowItems(uris, startup id).
bool show_items(const std::vector<std::string>& uris) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  return reply != nullptr;
}

}  // namespace

Status open_uri(const std::string& uri) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return glib::error_of(error, "no application opens " + uri);
}

Status reveal_in_folder(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> uris;
  // A set, so several files in one folder open it only once.
  std::set<std::filesystem::path> folders;
  for (const auto& path : paths) {
    auto uri = file_uri(path);
    // Every path must convert before anything is shown.
    if (!uri) return uri.error();
    uris.push_back(std::move(uri.value()));
    // "/a/b/" names the item "/a/b".
    const auto item = path.has_filename() ? path : path.parent_path();
    // E.g. /a/b/c.txt gives /a/b, and /a/b/ gives /a.
    folders.insert(item.parent_path());
  }
  // Any reply counts as success; no bus, no service or an error falls through to opening the
  // folders.
  if (show_items(uris)) return {};
  for (const auto& folder : folders) {
    auto uri = file_uri(folder);
    if (!uri) return uri.error();
    // Stops at the first folder that fails to open; folders opened before it stay open.
    if (Status opened = open_uri(*uri); !opened) return opened;
  }
  return {};
}

}  // namespace shell::os
