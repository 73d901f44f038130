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

# The GTK/WebKitGTK shell, the web-process extension and the executable `zarvo-pos`.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(WEBEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(ZARVO_BUNDLE_ID "invalid.zarvo.Pos" CACHE STRING
  "The application's reverse-domain identifier (also its session-bus name)")
set(ZARVO_UPDATE_DEV_URL "" CACHE STRING
  "Address of the development update manifest, tried after ZARVO_UPDATE_URL (https); empty: none")
if(NOT "${ZARVO_BUNDLE_ID}" MATCHES "^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "ZARVO_BUNDLE_ID must be a reverse-domain name usable on the session bus")
endif()
if(NOT "${ZARVO_UPDATE_DEV_URL}" MATCHES "^(https://[^\"\\\\ ]+)?$")
  message(FATAL_ERROR "ZARVO_UPDATE_DEV_URL must be empty or an https address")
endif()
option(ZARVO_AUTOMATION "Allow WebKit automation and the inspector behind --automation (test builds only)" OFF)

# The embedded interface: whatever files app/ui holds, and the icons, stored compressed.
file(GLOB ZARVO_UI_FILES CONFIGURE_DEPENDS RELATIVE ${ZARVO_APP_DIR}/ui ${ZARVO_APP_DIR}/ui/*)
file(GLOB ZARVO_ICON_FILES CONFIGURE_DEPENDS RELATIVE ${ZARVO_APP_DIR}/icons ${ZARVO_APP_DIR}/icons/*.png)
set(_gres "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/zarvo/ui\">\n")
set(_gres_deps "")
foreach(f ${ZARVO_UI_FILES})
  if(NOT IS_DIRECTORY ${ZARVO_APP_DIR}/ui/${f})
    string(APPEND _gres "    <file compressed=\"true\" alias=\"${f}\">${ZARVO_APP_DIR}/ui/${f}</file>\n")
    list(APPEND _gres_deps ${ZARVO_APP_DIR}/ui/${f})
  endif()
endforeach()
string(APPEND _gres "  </gresource>\n  <gresource prefix=\"/zarvo/icons\">\n")
foreach(f ${ZARVO_ICON_FILES})
  string(APPEND _gres "    <file alias=\"${f}\">${ZARVO_APP_DIR}/icons/${f}</file>\n")
  list(APPEND _gres_deps ${ZARVO_APP_DIR}/icons/${f})
endforeach()
string(APPEND _gres "  </gresource>\n</gresources>\n")
file(WRITE ${CMAKE_BINARY_DIR}/app/zarvo.gresource.xml.in "${_gres}")
configure_file(${CMAKE_BINARY_DIR}/app/zarvo.gresource.xml.in ${CMAKE_BINARY_DIR}/app/zarvo.gresource.xml COPYONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/app/zarvo_resources.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --target=${CMAKE_BINARY_DIR}/app/zarvo_resources.c
          ${CMAKE_BINARY_DIR}/app/zarvo.gresource.xml
  DEPENDS ${CMAKE_BINARY_DIR}/app/zarvo.gresource.xml ${_gres_deps}
  VERBATIM)

if(NOT TARGET zarvo_pos_lib)
  add_library(zarvo_shell_iface STATIC ${ZARVO_APP_DIR}/src/shell/shell.cpp)
  target_include_directories(zarvo_shell_iface PUBLIC ${ZARVO_APP_DIR}/src)
  target_link_libraries(zarvo_shell_iface PUBLIC zarvo_core)
  target_compile_definitions(zarvo_shell_iface PRIVATE ZARVO_APP_VERSION="0.1.55")
  set(ZARVO_SHELL_CORE zarvo_shell_iface)
else()
  set(ZARVO_SHELL_CORE zarvo_pos_lib)
endif()

add_library(zarvo_gtk STATIC ${ZARVO_APP_DIR}/src/gtk/gtk_shell.cpp)
target_link_libraries(zarvo_gtk PUBLIC ${ZARVO_SHELL_CORE} zarvo_desktop PkgConfig::GTK3 PkgConfig::WEBKIT
  PkgConfig::APPINDICATOR)
# GResource's generated source registers itself through a constructor, so it is compiled into
# each program that serves the interface rather than into the library.
set(ZARVO_RESOURCES ${CMAKE_BINARY_DIR}/app/zarvo_resources.c)
set_source_files_properties(${ZARVO_RESOURCES} PROPERTIES COMPILE_OPTIONS "-w")

# The web-process extension runs inside WebKit's own (uninstrumented) processes: no sanitizers.
add_library(zarvo-web-extension MODULE ${ZARVO_APP_DIR}/src/gtk/extension/web_extension.cpp)
target_link_libraries(zarvo-web-extension PRIVATE PkgConfig::WEBEXT)
target_compile_options(zarvo-web-extension PRIVATE -fno-sanitize=all)
target_link_options(zarvo-web-extension PRIVATE -fno-sanitize=all)
set_target_properties(zarvo-web-extension PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)

add_executable(zarvo-pos ${ZARVO_APP_DIR}/src/gtk/main.cpp ${ZARVO_RESOURCES})
target_link_libraries(zarvo-pos PRIVATE zarvo_gtk)
target_compile_definitions(zarvo-pos PRIVATE
  ZARVO_BUNDLE_ID="${ZARVO_BUNDLE_ID}" ZARVO_UPDATE_DEV_URL="${ZARVO_UPDATE_DEV_URL}"
  ZARVO_AUTOMATION=$<BOOL:${ZARVO_AUTOMATION}>)
set_target_properties(zarvo-pos PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
add_dependencies(zarvo-pos zarvo-web-extension)

if(ZARVO_TESTS)
  # Desktop tests: the real application under a private X display and session bus.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(sni-watcher ${ZARVO_APP_DIR}/tests/support/sni_watcher.c)
  target_link_libraries(sni-watcher PRIVATE PkgConfig::GIO)
  target_compile_options(sni-watcher PRIVATE -fno-sanitize=all)
  target_link_options(sni-watcher PRIVATE -fno-sanitize=all)
  foreach(case startup tray second-launch autostart)
    add_test(NAME desktop.${case}
      COMMAND dbus-run-session -- bash ${ZARVO_APP_DIR}/tests/desktop/desktop_test.sh ${case})
    set_tests_properties(desktop.${case} PROPERTIES TIMEOUT 180
      ENVIRONMENT "ZARVO_POS=$<TARGET_FILE:zarvo-pos>;SNI_WATCHER=$<TARGET_FILE:sni-watcher>;ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts")
  endforeach()
endif()
