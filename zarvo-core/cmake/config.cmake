# The configuration area: the older agent's Properties.xml is read with pugixml, and the maker's
# server addresses and keys are build-time settings compiled into the library.

find_package(pugixml REQUIRED)
target_link_libraries(zarvo_legacy PRIVATE pugixml::pugixml)

# Placeholders only: a real build passes the maker's values with -D on the cmake command line (or
# an uncommitted initial-cache file, cmake -C). Never commit real keys here.
set(ZARVO_API_URL "https://api.zarvo.invalid/graphql" CACHE STRING
  "Default back-office GraphQL address (https, path /graphql)")
set(ZARVO_ADMIN_URL "https://admin.zarvo.invalid/graphql" CACHE STRING
  "Default admin GraphQL address of the remote control channel (https, path /graphql)")
set(ZARVO_POS_URL "https://pos.zarvo.invalid" CACHE STRING
  "Default point-of-sale origin (https, no path)")
set(ZARVO_RETIRED_POS_URL "https://pos-retired.zarvo.invalid" CACHE STRING
  "Retired point-of-sale origin that configurations are moved away from (https, no path)")
set(ZARVO_ADMIN_KEY "PlaceholderAdminKey0000000000000000000000000000000" CACHE STRING
  "Default admin key (50 ASCII letters and digits)")
set(ZARVO_ACCESS_KEY "PlaceholderAccessKey000000000000000000000000000000" CACHE STRING
  "Back-office access value sent with the device-token request (50 ASCII letters and digits)")
set(ZARVO_UPDATE_PUBKEY "" CACHE STRING
  "Update-signing public key as Base64 text; empty means no package can verify")
# No manifest address by default, so a fresh build asks nothing of the network.
set(ZARVO_UPDATE_URL "" CACHE STRING
  "Address of the production update manifest (https, path updates/latest.json); empty: none")

# The values are pasted into C++ string literals: refuse anything that could break out of one.
# A key of another form is only warned about, so that test builds can use their own tokens.
foreach(_key ZARVO_ADMIN_KEY ZARVO_ACCESS_KEY)
  if("${${_key}}" MATCHES "[\"\\\n]")
    message(FATAL_ERROR "${_key} must not hold quotes, backslashes or line breaks")
  endif()
  string(LENGTH "${${_key}}" _len)
  if(NOT "${${_key}}" MATCHES "^[A-Za-z0-9]+$" OR NOT _len EQUAL 50)
    message(WARNING "${_key} is not 50 ASCII letters and digits, the form the back office issues")
  endif()
endforeach()
foreach(_url ZARVO_API_URL ZARVO_ADMIN_URL ZARVO_POS_URL ZARVO_RETIRED_POS_URL)
  if(NOT "${${_url}}" MATCHES "^https?://[^\"\\\\ ]+$")
    message(FATAL_ERROR "${_url} must be an http(s) address without quotes, backslashes or spaces")
  endif()
endforeach()
if(NOT "${ZARVO_UPDATE_URL}" MATCHES "^(https://[^\"\\\\ ]+)?$")
  message(FATAL_ERROR "ZARVO_UPDATE_URL must be empty or an https address without quotes, backslashes or spaces")
endif()
if(NOT "${ZARVO_UPDATE_PUBKEY}" MATCHES "^[A-Za-z0-9+/=]*$")
  message(FATAL_ERROR "ZARVO_UPDATE_PUBKEY must be Base64 text")
endif()

set(_zarvo_settings_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/config/build_settings.cpp)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/config/build_settings.cpp.in ${_zarvo_settings_cpp} @ONLY)
target_sources(zarvo_config PRIVATE ${_zarvo_settings_cpp})
