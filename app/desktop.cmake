# The desktop side of the application (built in app/: self-update, the XDG desktop entries) has
# tests that need no window; the GTK shell and the executable build on the shell core.
set(ZARVO_APP_DIR ${CMAKE_CURRENT_LIST_DIR})

if(ZARVO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  zarvo_test_programs(${ZARVO_APP_DIR}/tests/desktop LINK zarvo_pos_update zarvo_pos_desktop zarvo_test_support
    OUT ZARVO_DESKTOP_TESTS)
  foreach(test_name IN LISTS ZARVO_DESKTOP_TESTS)
    target_include_directories(${test_name} PRIVATE ${ZARVO_APP_DIR}/tests)
    target_compile_definitions(${test_name} PRIVATE ZARVO_APP_TESTS_DIR="${ZARVO_APP_DIR}/tests")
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

# The embedded interface: whatever files a folder holds (app/ui for the application), and the
# icons, stored compressed in a GResource bundle compiled into the program.
file(GLOB ZARVO_ICON_FILES CONFIGURE_DEPENDS RELATIVE ${ZARVO_APP_DIR}/icons ${ZARVO_APP_DIR}/icons/*.png)
# Further folders after the output variable (generated files) are bundled beside the first.
function(zarvo_ui_bundle name ui_dir out_var)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/zarvo/ui\">\n")
  set(deps "")
  foreach(dir ${ui_dir} ${ARGN})
    file(GLOB ui_files CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*)
    foreach(f ${ui_files})
      if(NOT IS_DIRECTORY ${dir}/${f})
        string(APPEND xml "    <file compressed=\"true\" alias=\"${f}\">${dir}/${f}</file>\n")
        list(APPEND deps ${dir}/${f})
      endif()
    endforeach()
  endforeach()
  string(APPEND xml "  </gresource>\n  <gresource prefix=\"/zarvo/icons\">\n")
  foreach(f ${ZARVO_ICON_FILES})
    string(APPEND xml "    <file alias=\"${f}\">${ZARVO_APP_DIR}/icons/${f}</file>\n")
    list(APPEND deps ${ZARVO_APP_DIR}/icons/${f})
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  set(base ${CMAKE_BINARY_DIR}/app/${name})
  file(WRITE ${base}.gresource.xml.in "${xml}")
  configure_file(${base}.gresource.xml.in ${base}.gresource.xml COPYONLY)
  add_custom_command(
    OUTPUT ${base}_resources.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --target=${base}_resources.c ${base}.gresource.xml
    DEPENDS ${base}.gresource.xml ${deps}
    VERBATIM)
  set_source_files_properties(${base}_resources.c PROPERTIES COMPILE_OPTIONS "-w")
  set(${out_var} ${base}_resources.c PARENT_SCOPE)
endfunction()
# GResource's generated source registers itself through a constructor, so it is compiled into
# each program that serves the interface rather than into the library.
zarvo_ui_bundle(zarvo ${ZARVO_APP_DIR}/ui ZARVO_RESOURCES ${ZARVO_UI_GENERATED_DIR})

# The sources of gtk/ are checked against the application's layers (app/CMakeLists.txt) before
# any of these targets compiles.
add_library(zarvo_gtk STATIC ${ZARVO_APP_DIR}/src/gtk/gtk_shell.cpp)
target_link_libraries(zarvo_gtk PUBLIC zarvo_pos_lib PkgConfig::GTK3 PkgConfig::WEBKIT
  PkgConfig::APPINDICATOR)
add_dependencies(zarvo_gtk zarvo_pos_layers)

# The web-process extension runs inside WebKit's own (uninstrumented) processes: no sanitizers.
add_library(zarvo-web-extension MODULE ${ZARVO_APP_DIR}/src/gtk/extension/web_extension.cpp)
target_link_libraries(zarvo-web-extension PRIVATE PkgConfig::WEBEXT)
target_compile_options(zarvo-web-extension PRIVATE -fno-sanitize=all)
target_link_options(zarvo-web-extension PRIVATE -fno-sanitize=all)
set_target_properties(zarvo-web-extension PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
add_dependencies(zarvo-web-extension zarvo_pos_layers)

add_executable(zarvo-pos ${ZARVO_APP_DIR}/src/gtk/main.cpp ${ZARVO_RESOURCES})
target_link_libraries(zarvo-pos PRIVATE zarvo_gtk)
target_compile_definitions(zarvo-pos PRIVATE
  ZARVO_BUNDLE_ID="${ZARVO_BUNDLE_ID}" ZARVO_UPDATE_DEV_URL="${ZARVO_UPDATE_DEV_URL}"
  ZARVO_AUTOMATION=$<BOOL:${ZARVO_AUTOMATION}>)
set_target_properties(zarvo-pos PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
add_dependencies(zarvo-pos zarvo-web-extension zarvo_pos_layers)

if(ZARVO_TESTS)
  # Desktop tests: the real application under a private X display and session bus.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(sni-watcher ${ZARVO_APP_DIR}/tests/support/sni_watcher.c)
  target_link_libraries(sni-watcher PRIVATE PkgConfig::GIO)
  target_compile_options(sni-watcher PRIVATE -fno-sanitize=all)
  target_link_options(sni-watcher PRIVATE -fno-sanitize=all)
  # The same program with fixture pages in place of the agent interface, whose content security
  # policy also lets it frame a loopback page (the refused caller of the bridge test).
  zarvo_ui_bundle(fixture ${ZARVO_APP_DIR}/tests/desktop/fixtures/ui ZARVO_FIXTURE_RESOURCES)
  # The update-signing key pair of the test program, made once per build tree with minisign.
  set(ZARVO_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/app/update-test-key)
  if(NOT EXISTS ${ZARVO_TEST_KEY_DIR}/key.pub)
    find_program(MINISIGN minisign REQUIRED)
    file(MAKE_DIRECTORY ${ZARVO_TEST_KEY_DIR})
    execute_process(COMMAND ${MINISIGN} -G -W -f -p ${ZARVO_TEST_KEY_DIR}/key.pub -s ${ZARVO_TEST_KEY_DIR}/key.sec
      OUTPUT_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test update key")
    endif()
  endif()
  file(STRINGS ${ZARVO_TEST_KEY_DIR}/key.pub _zarvo_test_key_lines)
  list(GET _zarvo_test_key_lines 1 ZARVO_TEST_UPDATE_PUBKEY)
  add_executable(zarvo-pos-fixture-ui ${ZARVO_APP_DIR}/src/gtk/main.cpp ${ZARVO_FIXTURE_RESOURCES})
  target_link_libraries(zarvo-pos-fixture-ui PRIVATE zarvo_gtk)
  target_compile_definitions(zarvo-pos-fixture-ui PRIVATE
    ZARVO_BUNDLE_ID="invalid.zarvo.PosFixture" ZARVO_UPDATE_DEV_URL="" ZARVO_AUTOMATION=0
    ZARVO_FIXTURE_UI=1 ZARVO_FIXTURE_UPDATE_PUBKEY="${ZARVO_TEST_UPDATE_PUBKEY}")
  set_target_properties(zarvo-pos-fixture-ui PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  add_dependencies(zarvo-pos-fixture-ui zarvo-web-extension zarvo_pos_layers)

  add_test(NAME update_package COMMAND bash ${ZARVO_APP_DIR}/tests/desktop/update_package_test.sh)
  set_tests_properties(update_package PROPERTIES TIMEOUT 60
    ENVIRONMENT "UPDATE_PACKAGE=${CMAKE_SOURCE_DIR}/scripts/update-package;UPDATE_KEY_DIR=${ZARVO_TEST_KEY_DIR}")
  foreach(case startup tray second-launch autostart bridge update order-monitor events web-cache inspector)
    add_test(NAME desktop.${case}
      COMMAND dbus-run-session -- bash ${ZARVO_APP_DIR}/tests/desktop/desktop_test.sh ${case})
    set_tests_properties(desktop.${case} PROPERTIES TIMEOUT 180 LABELS threaded
      ENVIRONMENT "ZARVO_APP_VERSION=${ZARVO_APP_VERSION};ZARVO_POS=$<TARGET_FILE:zarvo-pos>;ZARVO_POS_FIXTURE=$<TARGET_FILE:zarvo-pos-fixture-ui>;FIXTURES=${ZARVO_APP_DIR}/tests/desktop;SNI_WATCHER=$<TARGET_FILE:sni-watcher>;ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts;UPDATE_KEY_DIR=${ZARVO_TEST_KEY_DIR};UPDATE_PACKAGE=${CMAKE_SOURCE_DIR}/scripts/update-package;EXTENSION=$<TARGET_FILE:zarvo-web-extension>;${ZARVO_GTK_TSAN_OPTIONS}")
  endforeach()
  add_dependencies(threaded_tests zarvo-pos zarvo-pos-fixture-ui sni-watcher)
endif()

# `make install PREFIX=…` (cmake --install): a user-writable installation with versions side by
# side, which the self-update extends (update/install.hpp):
#   <prefix>/versions/<version>/{VERSION,bin/zarvo-pos,lib/zarvo-pos/libzarvo-web-extension.so}
#   <prefix>/current -> versions/<version>,  <prefix>/bin/zarvo-pos -> ../current/bin/zarvo-pos
set(_zarvo_version_dir versions/${ZARVO_APP_VERSION})
file(WRITE ${CMAKE_BINARY_DIR}/app/VERSION "${ZARVO_APP_VERSION}\n")
install(TARGETS zarvo-pos RUNTIME DESTINATION ${_zarvo_version_dir}/bin)
install(TARGETS zarvo-web-extension LIBRARY DESTINATION ${_zarvo_version_dir}/lib/zarvo-pos)
install(FILES ${CMAKE_BINARY_DIR}/app/VERSION DESTINATION ${_zarvo_version_dir})
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(CREATE_LINK \"${_zarvo_version_dir}\" \"\${root}/.current.new\" SYMBOLIC)
  file(RENAME \"\${root}/.current.new\" \"\${root}/current\")
  file(CREATE_LINK \"../current/bin/zarvo-pos\" \"\${root}/bin/.zarvo-pos.new\" SYMBOLIC)
  file(RENAME \"\${root}/bin/.zarvo-pos.new\" \"\${root}/bin/zarvo-pos\")
")

# `cmake --build <build> --target update-package`: this build's version folder as a signed
# self-update package, <build>/zarvo-pos-<version>.tar.gz and its .minisig, signed with the
# minisign secret key ZARVO_UPDATE_SIGNING_KEY names (whose public key ZARVO_UPDATE_PUBKEY of the
# installed builds must be). The manifest that offers it is published by hand.
set(ZARVO_UPDATE_SIGNING_KEY "" CACHE FILEPATH "minisign secret key the update-package target signs with")
set(_zarvo_stage ${CMAKE_BINARY_DIR}/update-stage)
add_custom_target(update-package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_zarvo_stage}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${_zarvo_stage}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/update-package ${_zarvo_stage}/${_zarvo_version_dir}
    ${CMAKE_BINARY_DIR}/zarvo-pos-${ZARVO_APP_VERSION}.tar.gz "${ZARVO_UPDATE_SIGNING_KEY}"
  USES_TERMINAL VERBATIM)
add_dependencies(update-package zarvo-pos zarvo-web-extension)

if(ZARVO_BENCH)
  add_executable(minimal-webkit ${CMAKE_SOURCE_DIR}/bench/minimal_webkit.c)
  target_link_libraries(minimal-webkit PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)
  set_target_properties(minimal-webkit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
  if(NOT TARGET sni-watcher)
    pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
    add_executable(sni-watcher ${ZARVO_APP_DIR}/tests/support/sni_watcher.c)
    target_link_libraries(sni-watcher PRIVATE PkgConfig::GIO)
  endif()
endif()
