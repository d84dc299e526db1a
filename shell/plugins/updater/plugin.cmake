# The plugin that ties the updater to the application.
add_library(shell_plugin_updater STATIC ${CMAKE_CURRENT_LIST_DIR}/plugin.cpp)
target_link_libraries(shell_plugin_updater PUBLIC shell_core updater_check updater_install)
kelbri_page_script(updater ${CMAKE_CURRENT_LIST_DIR}/page.js)
