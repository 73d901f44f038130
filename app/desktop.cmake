# The desktop side of the application that needs no window: self-update (libsodium, libarchive,
# libcurl) and the XDG desktop entries. The GTK shell and the executable build on it.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)

set(ZARVO_APP_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB ZARVO_DESKTOP_SOURCES CONFIGURE_DEPENDS
  ${ZARVO_APP_DIR}/src/update/*.cpp ${ZARVO_APP_DIR}/src/xdg/*.cpp)
add_library(zarvo_desktop STATIC ${ZARVO_DESKTOP_SOURCES})
target_include_directories(zarvo_desktop PUBLIC ${ZARVO_APP_DIR}/src)
target_link_libraries(zarvo_desktop PUBLIC zarvo_core PkgConfig::SODIUM PkgConfig::LIBARCHIVE PkgConfig::LIBCURL)

if(ZARVO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB ZARVO_DESKTOP_TESTS CONFIGURE_DEPENDS ${ZARVO_APP_DIR}/tests/desktop/*_test.cpp)
  foreach(test_src ${ZARVO_DESKTOP_TESTS})
    get_filename_component(test_name ${test_src} NAME_WE)
    add_executable(${test_name} ${test_src})
    target_link_libraries(${test_name} PRIVATE zarvo_desktop zarvo_test_support GTest::gtest_main)
    target_include_directories(${test_name} PRIVATE ${ZARVO_APP_DIR}/tests)
    target_compile_definitions(${test_name} PRIVATE ZARVO_APP_TESTS_DIR="${ZARVO_APP_DIR}/tests")
    gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  endforeach()
endif()
