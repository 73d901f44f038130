/*
 * Decides whether a request may be served and by which endpoint, then sends the answer.
 * `handle_request` checks Host, method OPTIONS, origin, token and body in that order, and the
 * first check that settles the matter supplies the answer, so a refused caller's body is never
 * read. What passes goes to `route`, and every outcome meets again at one `respond` call, where
 * the cross-origin headers are added.
 */
#include "http/pipeline.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "http/endpoints.hpp"
#include "json/write.hpp"
#include "logs/log.hpp"

namespace zarvo_core::http {

namespace {

// Folds only A to Z, independent of the locale; other bytes must be identical.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An optional text as it reads in a log field: Some("...") or None.
std::string debug_form(std::optional<std::string_view> text) {
  // Keeps a missing header apart from an empty one, which reads Some("").
  if (!text) return "None";
  json::Writer w;
  w.string(*text);
  return "Some(" + w.take() + ")";
}

}  // namespace

std::string json_error(std::string_view message) {
  json::Writer w;
  w.begin_object().field("error", message).end_object();
  return w.take();
}

bool host_allowed(std::optional<std::string_view> host, std::size_t count, unsigned version) {
  // `version` is major times ten plus minor, so HTTP/1.1 is 11 and must name a host.
  if (count == 0) return version < 11;
  if (count > 1 || !host) return false;
  std::string_view name = *host;
  // The port, when given, is digits after the last colon that follows the name (or the "]").
  const auto colon = name.rfind(':');
  const auto bracket = name.rfind(']');
  // In "[::1]:5001" the last colon follows the bracket and starts the port; in "[::1]" it lies
  // inside the brackets and the name stays whole.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view port = name.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    name = name.substr(0, colon);
  }
  if (name.ends_with('.')) name.remove_suffix(1);  // "localhost." is the same name
  if (iequals_ascii(name, "localhost") || name == "127.0.0.1" || name == "[::1]") return true;
  constexpr std::string_view suffix = ".localhost";
  // The name must be longer than the suffix and the dot counts: "app.localhost" passes, while
  // ".localhost" and "mylocalhost" do not.
  return name.size() > suffix.size() && iequals_ascii(name.substr(name.size() - suffix.size()), suffix);
}

bool bearer_matches(std::optional<std::string_view> authorization, std::string_view token) {
  constexpr std::string_view scheme = "Bearer ";
  if (!authorization || authorization->size() < scheme.size() || !authorization->starts_with(scheme))
    return false;
  const std::string_view given = authorization->substr(scheme.size());
  // A wrong length is only noted, and the loop still runs over the whole token. For token "abc"
  // and given "abcd" all three bytes agree, and this 1 alone makes the result false.
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    diff |= static_cast<unsigned char>(g ^ token[i]);
  }
  return diff == 0;
}

// Paths match exactly, so "/health/" is unknown, and a known path with the wrong method also gets
// 404.
Answer route(std::string_view method, std::string_view path, std::string_view body, const HttpConfig& config,
             service::PrintService& service) {
  if (method == "GET" && (path == "/" || path == "/health")) return health(service);
  if (method == "POST") {
    if (path == "/log") return post_log(body);
    if (path == "/print") return post_order(body, service);
    if (path == "/print/raw") return post_raw(body, config, service);
    if (path == "/print/image") return post_image(body, service);
    if (path == "/print/receipt") return post_receipt(body, service);
  }
  return {404, json_error("no such endpoint")};
}

std::expected<void, error::IoError> handle_request(Request& request, const HttpConfig& config,
                                                   service::PrintService& service) {
  const auto origin = request.header("Origin");
  const auto authorization = request.header("Authorization");
  const std::string_view method = request.method();
  std::string_view path = request.target();
  if (const auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);

  const auto answer = [&]() -> Answer {
    if (!host_allowed(request.header("Host"), request.header_count("Host"), request.version())) {
      logs::warn(kTarget, "rejected: host not allowed", {{"host", debug_form(request.header("Host"))}});
      return {403, json_error("host not allowed")};
    }
    // Browsers send a preflight without the Authorization header, so it is answered before the
    // token check. A refused origin gets 204 too, but without the headers that would let the
    // browser go on.
    if (method == "OPTIONS") return {204, {}};
    if (!config.allows_origin(origin)) {
      logs::warn(kTarget, "rejected: origin not allowed", {{"origin", debug_form(origin)}});
      return {403, json_error("origin not allowed")};
    }
    if (config.token && !bearer_matches(authorization, *config.token))
      return {401, json_error("unauthorized")};
    // Refuses a declared length before reading anything; exactly `kMaxBody` bytes still pass. A
    // chunked body declares none and is bounded by `read_body`.
    if (const auto declared = request.content_length(); declared && *declared > kMaxBody)
      return {413, json_error(fmt::format("body too large ({} bytes)", *declared))};
    auto body = request.read_body(kMaxBody);
    if (!body) return {413, json_error("could not read body: " + body.error().message)};
    // The endpoints take the body as text and log parts of it, so they rely on this check.
    if (!text::valid_utf8(*body))
      return {413, json_error("could not read body: stream did not contain valid UTF-8")};
    return route(method, path, *body, config, service);
  }();

  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  // `origin` is tested by itself because its value is echoed below. A 401 or 404 keeps these
  // headers, so an allowed page can read the error.
  if (answer.status != 403 && origin && config.allows_origin(origin)) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
    headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization");
    // The answer depends on the asking origin, so a cache must not reuse it for another.
    headers.emplace_back("Vary", "Origin");
  }
  return request.respond(answer.status, headers, answer.body);
}

}  // namespace zarvo_core::http
