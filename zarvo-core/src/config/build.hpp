// The maker's server addresses and keys, fixed when the system is built (CMake cache variables
// ZARVO_API_URL, ZARVO_ADMIN_URL, ZARVO_POS_URL, ZARVO_RETIRED_POS_URL, ZARVO_ADMIN_KEY,
// ZARVO_ACCESS_KEY, ZARVO_UPDATE_PUBKEY, ZARVO_UPDATE_URL). The keys are secrets: never log them.
#pragma once

#include <string_view>

namespace zarvo_core::config::build {

std::string_view api_url();          // default back-office GraphQL address
std::string_view admin_url();        // default admin GraphQL address
std::string_view pos_url();          // default point-of-sale origin
std::string_view retired_pos_url();  // the point-of-sale origin configurations are moved away from
std::string_view admin_key();        // default admin key (50 letters and digits)
std::string_view access_key();       // back-office access value of the device-token request
std::string_view update_pubkey();    // update-signing public key, Base64; empty: updates never verify
std::string_view update_url();       // update manifest address

}  // namespace zarvo_core::config::build
