#pragma once
// Page-side scripts, embedded from shell/page/*.js at build time.
#include <string_view>

namespace shell::page {

extern const std::string_view core;          // the global `__KELBRI__` interface; carries the invoke key
extern const std::string_view deep_link;
extern const std::string_view log;
extern const std::string_view notification;
extern const std::string_view opener;
extern const std::string_view updater;
extern const std::string_view window_state;

}  // namespace shell::page
