# The local print interface: its HTTP server parses with Boost.Beast (header-only, Boost 1.81;
# never Debian's default libboost-dev, which conflicts with it). Only the server's own source
# includes it.
find_package(Boost 1.81 CONFIG REQUIRED)
target_link_libraries(zarvo_http PRIVATE Boost::headers)

# The benchmark drives the interface in a program of its own with wrk (bench/local-api.sh).
if(ZARVO_BENCH)
  add_executable(local_api_server ${CMAKE_CURRENT_SOURCE_DIR}/bench/tools/local_api_server.cpp)
  target_include_directories(local_api_server PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/bench)
  target_link_libraries(local_api_server PRIVATE zarvo_core)
endif()
