# The log area needs nothing beyond the core's own libraries. Its tests drive small probe
# programs: one under faketime to cross local midnight in a real process, one that logs while the
# program's static objects are destroyed.
if(ZARVO_TESTS)
  add_executable(log_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/log_probe.cpp)
  target_link_libraries(log_probe PRIVATE zarvo_core)
  add_executable(log_teardown_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/log_teardown_probe.cpp)
  target_link_libraries(log_teardown_probe PRIVATE zarvo_core)
endif()
