# The back-office link: GraphQL requests over HTTPS with libcurl, and the realtime websocket with
# Boost.Beast/Asio (header-only, Debian's libboost1.81-dev) over OpenSSL; TLS is verified against
# the system store in both.
find_package(CURL REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(zarvo_api PRIVATE CURL::libcurl Boost::headers OpenSSL::SSL OpenSSL::Crypto)
# Beast's websocket stream is the one heavy translation unit; keep the rest of the module light.
target_compile_definitions(zarvo_api PRIVATE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_NO_DEPRECATED)
