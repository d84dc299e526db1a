/*
 * Builds the compiled-in permission catalogue, with one manifest per shell command area or plugin,
 * each listing its commands and a default set. For every command, manifest() creates a pair of
 * permissions, allow-<command> and deny-<command>. The default set names which of these a
 * "manifest:default" reference grants. The build-time grant generator resolves the page's
 * references against this catalogue, so each default member must name a permission of its own
 * manifest or a full reference to another manifest's default set. Only the opener manifest adds a
 * scope-only permission after it is built.
 */
#include "config/permissions/catalogue.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kelbri::config {
namespace {

using shell::acl::Manifest;
using shell::acl::Permission;
using Names = std::initializer_list<std::string_view>;

// Joins prefix and command, turning each underscore into a hyphen: ("allow-", "set_app_theme")
// gives "allow-set-app-theme". Default-set members are written in this hyphenated form.
std::string identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// A manifest whose permissions are the allow/deny pair of each command it covers.
Manifest manifest(std::string_view name, Names commands, Names default_members) {
  // A manifest with no commands, such as core, has only its default set; default members keep the
  // order given.
  Manifest m;
  m.name = name;
  for (std::string_view member : default_members) m.default_set.members.emplace_back(member);
  for (std::string_view command : commands) {
    // The allow permission carries the command in its allowed-command list and the deny permission
    // in its denied-command list. Both leave the scopes empty, which the grant generator requires
    // of any permission that names commands.
    Permission allow{identifier("allow-", command), {std::string(command)}, {}, {}, {}};
    Permission deny{identifier("deny-", command), {}, {std::string(command)}, {}, {}};
    // Keyed by identifier, so a lookup of "allow-emit" in core:event finds the allow half of that
    // command's pair.
    m.permissions.emplace(allow.identifier, std::move(allow));
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  return m;
}

}  // namespace

shell::acl::Catalogue build_catalogue() {
  using shell::acl::kToolkitVersionCommand;
  // Built with identifier() so the default-set member matches whatever permission name the
  // toolkit-version command produces.
  const std::string allow_toolkit_version = identifier("allow-", kToolkitVersionCommand);
  shell::acl::Catalogue c;

  // core defines no commands, and each of its default members contains a colon. The grant
  // generator therefore expands each one as a full reference to another manifest's default set,
  // which makes "core:default" one level of nesting.
  c.insert(manifest(
      "core", {},
      {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
       "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}));

  // The default set grants only some app commands, such as version, name and the listener pair.
  // Hiding, showing, theming and data-store commands stay ungranted unless a page permission names
  // them.
  c.insert(manifest("core:app",
                    {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
                     "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
                     "set_dock_visibility", "supports_multiple_windows", kToolkitVersionCommand, "version"},
                    {"allow-version", "allow-name", allow_toolkit_version, "allow-identifier", "allow-bundle-type",
                     "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));

  // The default sets of event, image, menu, path, resources and tray each allow every command
  // their manifest defines.
  c.insert(manifest("core:event", {"emit", "emit_to", "listen", "unlisten"},
                    {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));

  c.insert(manifest("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                    {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));

  // Manifests under core: reach the grant as plugin:<name>|<command> keys once the generator
  // strips that prefix, e.g. plugin:menu|set_text.
  c.insert(manifest("core:menu",
                    {"append",
                     "create_default",
                     "get",
                     "insert",
                     "is_checked",
                     "is_enabled",
                     "items",
                     "new",
                     "popup",
                     "prepend",
                     "remove",
                     "remove_at",
                     "set_accelerator",
                     "set_as_app_menu",
                     "set_as_help_menu_for_nsapp",
                     "set_as_window_menu",
                     "set_as_windows_menu_for_nsapp",
                     "set_checked",
                     "set_enabled",
                     "set_icon",
                     "set_text",
                     "text"},
                    {"allow-new",
                     "allow-append",
                     "allow-prepend",
                     "allow-insert",
                     "allow-remove",
                     "allow-remove-at",
                     "allow-items",
                     "allow-get",
                     "allow-popup",
                     "allow-create-default",
                     "allow-set-as-app-menu",
                     "allow-set-as-window-menu",
                     "allow-text",
                     "allow-set-text",
                     "allow-is-enabled",
                     "allow-set-enabled",
                     "allow-set-accelerator",
                     "allow-set-as-windows-menu-for-nsapp",
                     "allow-set-as-help-menu-for-nsapp",
                     "allow-is-checked",
                     "allow-set-checked",
                     "allow-set-icon"}));

  // The default set names the same eight path commands in another order, which does not change
  // what it grants.
  c.insert(
      manifest("core:path",
               {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
               {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                "allow-extname", "allow-basename", "allow-is-absolute"}));

  // The single close command yields allow-close and deny-close.
  c.insert(manifest("core:resources", {"close"}, {"allow-close"}));

  // Every tray command, including menu and icon changes, is in the default set.
  c.insert(manifest(
      "core:tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
       "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
       "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}));

  // Only listing, position, size and the devtools toggle are default. Creating, closing or
  // resizing webviews needs an explicit permission, and the page permissions name none.
  c.insert(manifest(
      "core:webview",
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}));

  // The default set includes no set_ command and no show, hide, close or maximize. The page
  // permissions add those window controls one by one as allow- identifiers.
  c.insert(manifest("core:window",
                    {"activity_name",
                     "available_monitors",
                     "center",
                     "close",
                     "create",
                     "current_monitor",
                     "cursor_position",
                     "destroy",
                     "get_all_windows",
                     "hide",
                     "inner_position",
                     "inner_size",
                     "internal_toggle_maximize",
                     "is_always_on_top",
                     "is_closable",
                     "is_decorated",
                     "is_enabled",
                     "is_focused",
                     "is_fullscreen",
                     "is_maximizable",
                     "is_maximized",
                     "is_minimizable",
                     "is_minimized",
                     "is_resizable",
                     "is_visible",
                     "maximize",
                     "minimize",
                     "monitor_from_point",
                     "outer_position",
                     "outer_size",
                     "primary_monitor",
                     "request_user_attention",
                     "scale_factor",
                     "scene_identifier",
                     "set_always_on_bottom",
                     "set_always_on_top",
                     "set_background_color",
                     "set_badge_count",
                     "set_badge_label",
                     "set_closable",
                     "set_content_protected",
                     "set_cursor_grab",
                     "set_cursor_icon",
                     "set_cursor_position",
                     "set_cursor_visible",
                     "set_decorations",
                     "set_effects",
                     "set_enabled",
                     "set_focus",
                     "set_focusable",
                     "set_fullscreen",
                     "set_icon",
                     "set_ignore_cursor_events",
                     "set_max_size",
                     "set_maximizable",
                     "set_min_size",
                     "set_minimizable",
                     "set_overlay_icon",
                     "set_position",
                     "set_progress_bar",
                     "set_resizable",
                     "set_shadow",
                     "set_simple_fullscreen",
                     "set_size",
                     "set_size_constraints",
                     "set_skip_taskbar",
                     "set_theme",
                     "set_title",
                     "set_title_bar_style",
                     "set_visible_on_all_workspaces",
                     "show",
                     "start_dragging",
                     "start_resize_dragging",
                     "theme",
                     "title",
                     "toggle_maximize",
                     "unmaximize",
                     "unminimize"},
                    {"allow-get-all-windows",    "allow-scale-factor",
                     "allow-inner-position",     "allow-outer-position",
                     "allow-inner-size",         "allow-outer-size",
                     "allow-is-fullscreen",      "allow-is-minimized",
                     "allow-is-maximized",       "allow-is-focused",
                     "allow-is-decorated",       "allow-is-resizable",
                     "allow-is-maximizable",     "allow-is-minimizable",
                     "allow-is-closable",        "allow-is-visible",
                     "allow-is-enabled",         "allow-title",
                     "allow-current-monitor",    "allow-primary-monitor",
                     "allow-monitor-from-point", "allow-available-monitors",
                     "allow-cursor-position",    "allow-theme",
                     "allow-is-always-on-top",   "allow-activity-name",
                     "allow-scene-identifier",   "allow-internal-toggle-maximize"}));

  // Only get_current is granted by default; registering or unregistering the scheme is not.
  c.insert(manifest("deep-link", {"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"}));

  c.insert(manifest("log", {"log"}, {"allow-log"}));

  // notification, log, updater and window-state each put all their commands in the default set.
  c.insert(manifest("notification",
                    {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                     "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                     "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
                    {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
                     "allow-register-action-types", "allow-register-listener", "allow-cancel", "allow-get-pending",
                     "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
                     "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}));

  // The opener's URLs: a scope of its own, naming no command.
  Manifest opener = manifest("opener", {"open_path", "open_url", "reveal_item_in_dir"},
                             {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  // Scope values are objects with a url pattern; these four cover mail, phone and plain or secure
  // web links.
  std::vector<shell::acl::Value> urls;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.push_back(shell::acl::Value{{"url", url}});
  }
  // This is added after manifest() because it names no command. The grant generator rejects a
  // permission that holds both commands and a scope, and it puts these values in the opener's
  // plugin-wide allowed scope. The permission must exist before opener:default is resolved, since
  // that default set names it.
  opener.permissions.emplace("allow-default-urls", Permission{"allow-default-urls", {}, {}, std::move(urls), {}});
  c.insert(std::move(opener));

  c.insert(manifest("updater", {"check", "download", "download_and_install", "install"},
                    {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));

  c.insert(manifest("window-state", {"filename", "restore_state", "save_window_state"},
                    {"allow-filename", "allow-restore-state", "allow-save-window-state"}));

  // Returned by value; the program and the grant generator each build their own catalogue.
  return c;
}

}  // namespace kelbri::config
