# Signature verification and installer start.
add_library(updater_install STATIC
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install.cpp)
target_include_directories(updater_install PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(updater_install PUBLIC shell_core shell_os PkgConfig::SODIUM PkgConfig::LIBZIP)
