// Update signatures in minisign's format: Ed25519 keys and signatures, checked with libsodium.
//
// The public key is given as Base64 of the whole minisign public-key file (its comment line and
// its key line; 152 characters for a standard key), or as the bare key line itself. A signature
// is the text of a .minisig file: the signature line over the file's bytes (plain, "Ed", or over
// their BLAKE2b-512 hash, "ED") and the global signature over that signature and the trusted
// comment. Both must verify, with the key id of the public key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zarvo_pos::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  static std::expected<PublicKey, std::string> parse(std::string_view text);
};

struct Verified {
  std::string trusted_comment;
};

// Checks `signature` (the text of a .minisig file) over exactly `message`.
std::expected<Verified, std::string> verify(const PublicKey& key, std::string_view signature,
                                            std::string_view message);

}  // namespace zarvo_pos::update
