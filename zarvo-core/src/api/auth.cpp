/*
 * Exchanges an API key for a device session over HTTP, and supplies the JSON POST this exchange
 * runs on. authenticate builds the GraphQL mutation, post sends it and parses the reply, and
 * token_from_response checks the reply for GraphQL errors before it takes out the token and
 * derives the branch from it. Failures come back as ApiError values, sorted into configuration,
 * network, authorization, server and protocol errors. A thread can make its requests abandonable
 * by holding an AbortScope, which post consults through a thread-local pointer while it waits.
 */
#include "api/auth.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <vector>

#include "api/protocol.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "config/build.hpp"
#include "json/write.hpp"

namespace zarvo_core::api::auth {
namespace {

constexpr long kWholeRequestMs = 15000;
// Upper bound on one wait inside post, and so roughly how long a cleared keep-going flag can go
// unnoticed.
constexpr int kPollSliceMs = 100;

// Null outside any AbortScope; post then runs until the transfer ends or times out.
thread_local const std::atomic<bool>* t_keep_going = nullptr;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Filled by on_data during the transfer. The flag lets post tell an oversized reply from other
// write errors.
struct Body {
  std::string bytes;
  bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  // Checked before appending, so the buffer never grows past the limit. With a limit of 1000, 900
  // bytes held and 200 arriving, the whole chunk is dropped; a reply of exactly 1000 bytes is
  // accepted.
  if (body->bytes.size() + n > kResponseLimit) {
    body->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  body->bytes.append(data, n);
  return n;
}

// CURL and CURLM are the same type to the compiler (void), so each handle gets its own deleter.
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A key or token must not travel in clear over the network; this machine itself is fine (tests,
// a local relay).
std::optional<ApiError> refuse_plaintext(std::string_view url) {
  if (!url.starts_with("http://")) return std::nullopt;
  auto host = protocol::api_host(url);
  if (!host) return host.error();
  auto authority = url::split_authority(*host);
  if (authority && url::is_loopback_host(authority->host)) return std::nullopt;
  return ApiError::config(fmt::format("`{}` would send credentials without TLS; use https://", url));
}

bool has_line_break(std::string_view s) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Scopes nest: each remembers the flag it replaces and its destructor puts that back, so they must
// end in reverse order on the thread that made them. Only the flag's address is kept, so the flag
// must outlive the scope.
AbortScope::AbortScope(const std::atomic<bool>& keep_going) : previous_(t_keep_going) {
  t_keep_going = &keep_going;
}
AbortScope::~AbortScope() { t_keep_going = previous_; }

Credentials Credentials::create(std::string api_url, std::string api_key) {
  return Credentials{std::move(api_url), std::move(api_key), std::string(config::build::access_key())};
}

std::expected<json::Value, ApiError> post(std::string_view url, std::string_view authorization,
                                          const json::Value& body, std::string_view what,
                                          std::span<const std::string> secrets) {
  if (auto refused = refuse_plaintext(url)) return std::unexpected(*refused);
  // libcurl sends custom headers as they are: a line break would start a header of its own.
  if (has_line_break(authorization))
    return std::unexpected(ApiError::config("the authorization value holds a line break"));
  // The authorization value joins the caller's secrets, and the list goes to server_text with
  // every piece of outside text put into an error.
  std::vector<std::string> hidden(secrets.begin(), secrets.end());
  hidden.emplace_back(authorization);

  global_init();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(ApiError::network("cannot set up the HTTP client"));

  // A string_view need not end in a NUL, which CURLOPT_URL requires.
  const std::string address(url);
  // Request bodies are objects held in memory: members in key order, the variables included,
  // however the caller built them.
  const std::string text = json::write_in_key_order(body, json::Style::Compact);
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const std::string& h :
       {fmt::format("Authorization: {}", authorization), std::string("Content-Type: application/json"),
        // No "Expect: 100-continue" wait before larger bodies.
        std::string("Expect:")}) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) return std::unexpected(ApiError::network("cannot set up the HTTP client"));
    // Appending to a non-empty list returns the same head, so the old pointer is released first;
    // reset alone would free the list just extended. On a failed append the old list is still
    // owned and freed.
    headers.release();
    headers.reset(next);
  }
  Body response;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so the credentials go to no other address. A 302 passes the status
  // checks below and its body goes to the JSON parser.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy this body, so the string has to live until the transfer is over; the
  // same holds for the header list and the error buffer.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kWholeRequestMs);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  // The multi interface lets the wait be cut into short slices, so an abandoned request ends at
  // once instead of after its time limit.
  curl_multi_add_handle(multi.get(), h);
  CURLcode result = CURLE_OK;
  bool abandoned = false;
  for (int running = 1;;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    // Tested before the keep-going flag, so a transfer that has already finished is reported even
    // when a stop arrives at the same moment.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    if (t_keep_going && !t_keep_going->load()) {
      abandoned = true;
      break;
    }
    // Returns early when the transfer has activity, so the slice does not slow down a reply.
    curl_multi_poll(multi.get(), nullptr, 0, kPollSliceMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), h);
  if (abandoned) return std::unexpected(ApiError::network("request abandoned: stopping"));
  // Must come before the result check: the refused chunk also makes libcurl report a write error,
  // which would hide the real cause.
  if (response.too_large) return std::unexpected(ApiError::network("response too large"));
  if (result != CURLE_OK) {
    std::string why = error_text[0] ? error_text : curl_easy_strerror(result);
    return std::unexpected(ApiError::network(server_text(why, hidden)));
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 401 || status == 403) return std::unexpected(ApiError::unauthorized());
  if (status >= 400) {
    // A body that is not valid UTF-8 is left out, and the error then carries the status with empty
    // text.
    std::string_view text_body =
        text::valid_utf8(response.bytes) ? std::string_view(response.bytes) : std::string_view();
    return std::unexpected(
        ApiError::server(fmt::format("HTTP {}: {}", status, server_text(text_body, hidden))));
  }
  auto parsed = json::parse(response.bytes);
  if (!parsed)
    return std::unexpected(ApiError::protocol(
        fmt::format("unreadable {} response: {}", what, server_text(parsed.error().text(), hidden))));
  return std::move(*parsed);
}

std::optional<ApiError> check_graphql_errors(const json::Value& response,
                                             std::span<const std::string> secrets) {
  // A missing or null "errors" member means success, as does a response that is not an object; the
  // caller still has to check the data.
  const json::Value* errors = response.is_object() ? response.find("errors") : nullptr;
  if (!errors || errors->is_null()) return std::nullopt;
  // Written as a value held in memory, whatever order the server wrote its members in.
  std::string text = json::write_in_key_order(*errors, json::Style::Compact);
  // Searches the whole serialized value, so the word counts wherever it stands, in a message or in
  // an extension code.
  if (text.find("Unauthorized") != std::string::npos || text.find("Forbidden") != std::string::npos)
    return ApiError::unauthorized();
  return ApiError::server(server_text(text, secrets));
}

std::expected<DeviceSession, ApiError> token_from_response(const json::Value& response,
                                                           std::span<const std::string> secrets) {
  // Errors go first, so a refused key is reported as unauthorized and not as a missing token.
  if (auto e = check_graphql_errors(response, secrets)) return std::unexpected(*e);
  const json::Value* token = nullptr;
  if (const json::Value* data = response.is_object() ? response.find("data") : nullptr;
      data && data->is_object())
    if (const json::Value* got = data->find("getDeviceToken"); got && got->is_object())
      token = got->find("token");
  if (!token || !token->is_string())
    return std::unexpected(ApiError::protocol("response contained no device token"));
  if (token->as_string().empty()) return std::unexpected(ApiError::protocol("device token was empty"));
  auto branch = protocol::branch_from_token(token->as_string());
  if (!branch) return std::unexpected(branch.error());
  return DeviceSession{token->as_string(), std::move(*branch)};
}

std::expected<DeviceSession, ApiError> authenticate(const Credentials& credentials) {
  if (text::trim_white_space(credentials.api_key).empty())
    return std::unexpected(ApiError::config("no API key configured"));
  json::Value variables = json::Value::object();
  variables.set("token", credentials.api_key);
  json::Value body = json::Value::object();
  body.set("operationName", "getDeviceToken");
  body.set("query", "mutation getDeviceToken($token: String!) { getDeviceToken(token: $token) { token } }");
  body.set("variables", std::move(variables));
  // The key travels in the request body, so a server could echo it in an error.
  const std::string secrets[] = {credentials.api_key};
  auto response = post(credentials.api_url, credentials.authorization, body, "auth", secrets);
  if (!response) return std::unexpected(response.error());
  return token_from_response(*response, secrets);
}

}  // namespace zarvo_core::api::auth
