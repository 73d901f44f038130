# The back-office link: GraphQL requests over HTTPS with libcurl, and the realtime websocket with
# Boost.Beast/Asio (header-only, Debian's libboost1.81-dev) over OpenSSL; TLS is verified against
# the system store in both.
find_package(CURL REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(zarvo_api PRIVATE CURL::libcurl Boost::headers OpenSSL::SSL OpenSSL::Crypto)
# Asio and Beast keep their default settings here as in every module: the agent links this module
# and the local HTTP server into one program, where two settings of the same header-only code
# would be two layouts under one name (the accept of the HTTP server crashed that way).

# The order-stream benchmark runs against the test back office: it borrows the fixture that
# starts the simulator (the benchmark build has no test-support library). The bench targets are
# made after the areas are read, hence the deferred call.
if(ZARVO_BENCH)
  function(_zarvo_api_bench_support)
    set(support ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
    target_sources(api_bench PRIVATE ${support}/backoffice.cpp ${support}/child_process.cpp
                   ${support}/sandbox.cpp ${support}/jwt.cpp)
    target_include_directories(api_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endfunction()
  cmake_language(DEFER CALL _zarvo_api_bench_support)
endif()
