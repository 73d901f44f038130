/*
 * Fetches one https address into memory with libcurl and returns the body only for a complete
 * answer with status 200. The transfer feeds on_data, which gathers the bytes in a Body and stops
 * once the cap would be passed; https_get then reads that Body to tell an oversized download from
 * other failures.
 */
#include "update/fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace zarvo_pos::update {
namespace {

struct Body {
  std::string bytes;
  std::size_t cap = 0;
  bool too_big = false;
};

// libcurl's write callback. With a cap of 10 and 8 bytes held, a chunk of 2 is kept, while a chunk
// of 3 sets too_big and returns 0, which libcurl takes as a write error. The test comes before the
// append, so the body never grows past the cap.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  if (body->bytes.size() + n > body->cap) {
    body->too_big = true;
    return 0;  // aborts the transfer
  }
  body->bytes.append(data, n);
  return n;
}

// The static makes the global start-up run once, even when several threads arrive together. A
// failure is remembered too, and later calls do not try again.
bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

std::expected<std::string, std::string> https_get(const std::string& url, const FetchOptions& options) {
  if (!url.starts_with("https://"))
    return std::unexpected(fmt::format("refusing a non-https address: {}", url));
  if (!curl_ready()) return std::unexpected(std::string("the HTTP library could not start"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP library could not start"));
  Body body;
  body.cap = options.max_bytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so it arrives as its own status, such as 302, and is refused by
  // the check for 200 below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A download that stalls below 1 KiB/s for a minute is given up; a slow till line still works.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Lets libcurl refuse early when the server announces its size; on_data enforces the cap when no
  // size is given.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "zarvo-pos-updater");
  const CURLcode rc = curl_easy_perform(c);
  // Tested before the general error, since an abort by on_data would otherwise be reported as a
  // mere write failure.
  if (body.too_big || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(fmt::format("the download is larger than {} bytes", options.max_bytes));
  if (rc != CURLE_OK) return std::unexpected(fmt::format("download failed: {}", curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected(fmt::format("download failed: HTTP status {}", status));
  return std::move(body.bytes);
}

}  // namespace zarvo_pos::update
