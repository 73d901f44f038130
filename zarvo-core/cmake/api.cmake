# The back-office link: GraphQL requests over HTTPS with libcurl (TLS verified against the system
# store).
find_package(CURL REQUIRED)
target_link_libraries(zarvo_api PRIVATE CURL::libcurl)
