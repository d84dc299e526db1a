# Release check and download: semantic versions, the release manifest, the
# platform keys, HTTPS requests and the Updater that ties them together.
add_library(updater_check STATIC
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
target_link_libraries(updater_check PUBLIC shell_core CURL::libcurl updater_install)
target_compile_definitions(updater_check PRIVATE KELBRI_TLS_CA_FILE="${KELBRI_TLS_CA_FILE}")
