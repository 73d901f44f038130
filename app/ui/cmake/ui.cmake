# The agent window's page (app/ui): the settings script generated from the build-time addresses,
# and the page's browser tests. Only the files at the top of app/ui ship; cmake/ and tests/ do not.

get_filename_component(ZARVO_UI_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(ZARVO_UI_GENERATED_DIR ${CMAKE_BINARY_DIR}/app/ui CACHE INTERNAL
  "Folder of the page's generated files (settings.js), shipped beside app/ui")
configure_file(${ZARVO_UI_SOURCE_DIR}/cmake/settings.js.in ${ZARVO_UI_GENERATED_DIR}/settings.js @ONLY)

if(ZARVO_TESTS)
  find_program(ZARVO_NODE node REQUIRED)
  # One CTest entry per test file, so ctest -j runs them side by side (each starts its own chromium).
  file(GLOB _zarvo_ui_tests CONFIGURE_DEPENDS ${ZARVO_UI_SOURCE_DIR}/tests/*.test.mjs)
  foreach(_file ${_zarvo_ui_tests})
    get_filename_component(_name ${_file} NAME_WE)
    add_test(NAME ui_${_name} COMMAND ${ZARVO_NODE} --test ${_file})
    set_tests_properties(ui_${_name} PROPERTIES
      TIMEOUT 600
      ENVIRONMENT "ZARVO_UI_SETTINGS=${ZARVO_UI_GENERATED_DIR}/settings.js;ZARVO_UI_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/ui;ZARVO_APP_VERSION=${ZARVO_APP_VERSION}")
  endforeach()
endif()

if(ZARVO_TESTS)
  # The real shell core behind the page for the tests that follow a change down to config.json
  # and a printer (app/ui/tests/native.test.mjs), over the headless shell; zarvo_pos_lib and
  # zarvo_pos_headless are defined by app/ further on.
  add_executable(ui_native_bridge ${ZARVO_UI_SOURCE_DIR}/tests/native/ui_bridge.cpp)
  target_link_libraries(ui_native_bridge PRIVATE zarvo_pos_lib zarvo_pos_headless)
  if(TEST ui_native)
    set_property(TEST ui_native APPEND PROPERTY ENVIRONMENT "ZARVO_UI_NATIVE_BRIDGE=$<TARGET_FILE:ui_native_bridge>")
    # The bridge runs the application's commands on their own threads.
    set_property(TEST ui_native APPEND PROPERTY ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
    set_property(TEST ui_native APPEND PROPERTY LABELS threaded)
    add_dependencies(threaded_tests ui_native_bridge)
  endif()
endif()

if(ZARVO_TESTS)
  # The page in the real application window (WebKitGTK, the injected bridge, the real commands)
  # under Xvfb, openbox and a private session bus, driven from the keyboard.
  foreach(_case activation printing language)
    add_test(NAME ui_window.${_case}
      COMMAND dbus-run-session -- bash ${ZARVO_UI_SOURCE_DIR}/tests/window/window_test.sh ${_case})
    set_tests_properties(ui_window.${_case} PROPERTIES TIMEOUT 180 LABELS threaded
      ENVIRONMENT "ZARVO_POS=$<TARGET_FILE:zarvo-pos>;SNI_WATCHER=$<TARGET_FILE:sni-watcher>;ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts/ui;${ZARVO_GTK_TSAN_OPTIONS}")
  endforeach()
endif()
