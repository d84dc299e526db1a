# Release check and download: semantic versions, the release manifest, the
# platform keys, HTTPS requests and the Updater that ties them together.
add_library(updater_check STATIC
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
# updater_install (signature verification) is defined after this file is read.
target_link_libraries(updater_check PUBLIC shell_core CURL::libcurl $<TARGET_NAME_IF_EXISTS:updater_install>)
target_compile_definitions(updater_check PRIVATE
  KELBRI_UPDATER_VERSION="${PROJECT_VERSION}" KELBRI_TLS_CA_FILE="${KELBRI_TLS_CA_FILE}")

set(_updater_tests ${CMAKE_SOURCE_DIR}/tests/unit/updater)
kelbri_unit_test(updater_semver_test SOURCES ${_updater_tests}/semver_test.cpp LIBS updater_check)
kelbri_unit_test(updater_manifest_test SOURCES ${_updater_tests}/manifest_test.cpp LIBS updater_check)
kelbri_unit_test(updater_check_test
  SOURCES ${_updater_tests}/check_target_test.cpp ${_updater_tests}/check_updater_test.cpp
          ${_updater_tests}/check_download_test.cpp
  LIBS updater_check)
