/*
 * Reads minisign public keys and decides with libsodium whether a signature text holds for a
 * message. PublicKey::parse turns the configured text into a key id and a key, and verify takes
 * these together with the signature text and the raw bytes it covers. verify runs the format and
 * key id checks first, then two Ed25519 checks: one over the message, one over that signature plus
 * the trusted comment. Failures come back as error text, and the trusted comment is returned only
 * once both checks hold.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace zarvo_pos::update {
namespace {

namespace base64 = zarvo_core::base64;

// The lines of a minisign file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so its owner must outlive the result. A closing line end adds no
  // empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // Without this break a last line with no '\n' would loop forever, since npos + 1 wraps to 0
    // and nothing would be removed.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads calling. It returns 1 when the
  // library was already started, so that counts as success too.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::expected<PublicKey, std::string> key_from_line(std::string_view line) {
  auto bytes = base64::decode(zarvo_core::text::trim_white_space(line));
  if (!bytes) return std::unexpected("the update public key is not valid Base64: " + bytes.error());
  // 2 algorithm bytes + 8 key id bytes + 32 key bytes = 42; the fixed offsets below rely on this
  // check.
  if (bytes->size() != 42) return std::unexpected(std::string("the update public key has the wrong length"));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string("the update public key is not an Ed25519 key"));
  PublicKey k;
  std::memcpy(k.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(k.key.data(), bytes->data() + 10, 32);
  return k;
}

}  // namespace

std::expected<PublicKey, std::string> PublicKey::parse(std::string_view text) {
  text = zarvo_core::text::trim_white_space(text);
  if (text.empty()) return std::unexpected(std::string("no update public key is built in"));
  // The bare key line decodes to 42 bytes; the whole file to its two lines of text.
  if (auto direct = key_from_line(text)) return direct;
  // The first attempt's error is dropped, so a bare key of the wrong length is reported by the
  // checks below.
  auto file = base64::decode(text);
  if (!file) return std::unexpected("the update public key is not valid Base64: " + file.error());
  const std::string_view file_text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("the update public key is not a minisign public key"));
  return key_from_line(lines[1]);
}

std::expected<Verified, std::string> verify(const PublicKey& key, std::string_view signature,
                                            std::string_view message) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  const auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return std::unexpected(std::string("the update signature is not in minisign's format"));

  auto sig = base64::decode(zarvo_core::text::trim_white_space(lines[1]));
  // 2 algorithm bytes + 8 key id bytes + 64 signature bytes = 74.
  if (!sig || sig->size() != 74) return std::unexpected(std::string("the update signature is malformed"));
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !plain)
    return std::unexpected(std::string("the update signature uses an unknown algorithm"));
  // A matching id proves nothing by itself; it only lets a signature from another key be named as
  // such.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the update was signed with another key"));
  const unsigned char* sig_bytes = sig->data() + 10;

  int ok;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data());
  }
  if (ok != 0) return std::unexpected(std::string("the update signature does not match the package"));

  // The global signature binds the trusted comment to this signature.
  const std::string_view comment = lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = base64::decode(zarvo_core::text::trim_white_space(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the update signature is malformed"));
  // The signed bytes are the 64 signature bytes, without algorithm and key id, then the comment
  // without its prefix. The comment is not trimmed, because a trailing space would be part of what
  // was signed.
  std::vector<unsigned char> signed_part(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()) !=
      0)
    return std::unexpected(std::string("the update signature's trusted comment was altered"));
  return Verified{std::string(comment)};
}

}  // namespace zarvo_pos::update
