# The local print interface: its HTTP server is Boost.Beast over Asio (header-only, Boost 1.81;
# never Debian's default libboost-dev, which conflicts with it). Only the server's own source
# includes it.
find_package(Boost 1.81 CONFIG REQUIRED)
target_link_libraries(zarvo_http PRIVATE Boost::headers)
