# kelbri_unit_test(NAME SOURCES... LIBS ...): one GoogleTest program, its cases registered with ctest.
function(kelbri_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KELBRI_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    KELBRI_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELBRI_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# kelbri_page_script(OWNER FILE): FILE is the page script of OWNER, a plugin's name. shell/page
# embeds the scripts after the shell's own, in the order of these calls.
function(kelbri_page_script owner file)
  get_filename_component(path ${file} ABSOLUTE)
  set_property(GLOBAL APPEND PROPERTY KELBRI_PAGE_SCRIPTS "${owner}=${path}")
endfunction()
