# The log area needs nothing beyond the core's own libraries. Its tests drive a small probe
# program under faketime to cross local midnight in a real process.
if(ZARVO_TESTS)
  add_executable(log_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/log_probe.cpp)
  target_link_libraries(log_probe PRIVATE zarvo_core)
endif()
