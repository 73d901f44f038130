// Downloads for the self-update: https only, the system's certificate store (plus an optional
// extra CA file), TLS always verified, no redirects, bounded connect and stall times, and a cap
// on the size of what is accepted.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace zarvo_pos::update {

struct FetchOptions {
  std::size_t max_bytes = 0;
  std::string extra_ca_file;  // empty: the system store only
};

// The body of a 200 answer, or an error text naming the address's host problem or status.
using Fetcher =
    std::function<std::expected<std::string, std::string>(const std::string& url, const FetchOptions&)>;

std::expected<std::string, std::string> https_get(const std::string& url, const FetchOptions& options);

}  // namespace zarvo_pos::update
