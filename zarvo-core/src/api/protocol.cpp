#include "api/protocol.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/url.hpp"
#include "json/fields.hpp"

namespace zarvo_core::api::protocol {
namespace {

// The text after the first "://", or all of it.
std::string_view after_scheme(std::string_view url) {
  auto p = url.find("://");
  return p == std::string_view::npos ? url : url.substr(p + 3);
}

// A received value printed again: members in key order, as any value the till holds.
std::string compact(const json::Value& v) { return json::write_in_key_order(v, json::Style::Compact); }

// An explicit null leaves the payload empty, so an error frame with "payload":null gets the
// message "unspecified" and not the text "null".
json::Result<void> read_raw(json::Node n, std::optional<json::Value>& out) {
  if (n.value.is_null())
    out.reset();
  else
    out = n.value;
  return {};
}

struct RawMessage {
  std::string type;
  std::optional<json::Value> payload;
};

constexpr auto kRawMessageFields =
    json::fields<RawMessage>({"RawMessage", 1}, json::field<&RawMessage::type>("type", json::Required),
                             json::field<&RawMessage::payload, read_raw>("payload"));

json::Result<void> read(json::Node n, RawMessage& out) { return kRawMessageFields.read(n, out); }

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (s.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

json::Value DeviceIdentity::to_value() const {
  json::Value v = json::Value::object();
  v.set("branchName", branch_name);
  v.set("id", id);
  v.set("name", name);
  return v;
}

std::expected<std::string, ApiError> api_host(std::string_view url) {
  std::string_view rest = after_scheme(url);
  // With neither "/" nor "?" the search gives npos and the whole rest is the host.
  // "h:8443/graphql?x=1" gives "h:8443"; the scheme is not needed here.
  std::string_view host = rest.substr(0, rest.find_first_of("/?"));
  if (host.empty()) return std::unexpected(ApiError::config(fmt::format("no host in `{}`", url)));
  return std::string(host);
}

std::expected<std::string, ApiError> realtime_url(std::string_view graphql_url, std::string_view token) {
  auto host = api_host(graphql_url);
  if (!host) return std::unexpected(host.error());

  std::string_view rest = after_scheme(graphql_url);
  std::string path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    std::string_view p = rest.substr(slash);
    p = p.substr(0, p.find('?'));
    while (p.ends_with('/')) p.remove_suffix(1);
    path = std::string(p);
  }

  std::string_view scheme;
  if (graphql_url.starts_with("https://"))
    scheme = "wss";
  else if (graphql_url.starts_with("http://"))
    scheme = "ws";
  else
    return std::unexpected(
        ApiError::config(fmt::format("`{}` must start with http:// or https://", graphql_url)));

  std::string realtime_host = *host;
  constexpr std::string_view kApi = ".appsync-api.", kRealtime = ".appsync-realtime-api.";
  if (realtime_host.find(kApi) != std::string::npos) {
    std::string rewritten;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = realtime_host.find(kApi, pos)) != std::string::npos;
         pos = hit + kApi.size()) {
      rewritten.append(realtime_host, pos, hit - pos);
      rewritten.append(kRealtime);
    }
    rewritten.append(realtime_host, pos);
    realtime_host = std::move(rewritten);
  } else {
    path += "/realtime";
  }

  json::Writer header;
  header.begin_object().field("Authorization", token).field("host", *host).end_object();
  return fmt::format("{}://{}{}?header={}&payload=e30%3D", scheme, realtime_host, path,
                     url::percent_encode(base64::encode(header.str())));
}

std::string connection_init() { return R"({"type":"connection_init"})"; }

std::string start_message(std::string_view id, std::string_view query, json::Value variables,
                          std::string_view token, std::string_view host) {
  json::Writer data;
  data.begin_object().field("query", query).key("variables").value_in_key_order(variables).end_object();
  json::Writer w;
  w.begin_object()
      .field("id", id)
      .key("payload")
      .begin_object()
      .field("data", data.str())
      .key("extensions")
      .begin_object()
      .key("authorization")
      .begin_object()
      .field("Authorization", token)
      .field("host", host)
      .end_object()
      .end_object()
      .end_object()
      .field("type", "start")
      .end_object();
  return w.take();
}

std::string stop_message(std::string_view id) {
  json::Writer w;
  w.begin_object().field("id", id).field("type", "stop").end_object();
  return w.take();
}

std::expected<ServerFrame, ApiError> parse_message(std::string_view text) {
  auto raw = json::read_text<RawMessage>(text, [](json::Node n, RawMessage& out) { return read(n, out); });
  if (!raw) return std::unexpected(ApiError::protocol(fmt::format("unparseable frame: {}", raw.error())));
  const std::string& type = raw->type;
  if (type == "connection_ack") return ConnectionAck{};
  if (type == "start_ack") return StartAck{};
  if (type == "ka") return KeepAlive{};
  if (type == "data") {
    const json::Value* data =
        raw->payload && raw->payload->is_object() ? raw->payload->find("data") : nullptr;
    if (!data) return std::unexpected(ApiError::protocol("data frame has no `data`"));
    return Data{*data};
  }
  if (type == "error" || type == "connection_error") {
    Error e;
    e.message = raw->payload ? compact(*raw->payload) : "unspecified";
    e.unauthorized = contains_any(e.message, {"Unauthorized", "UnauthorizedException", "Forbidden"});
    return e;
  }
  return Other{type};
}

std::expected<std::reference_wrapper<const json::Value>, ApiError> data_field(const json::Value& data,
                                                                              std::string_view field) {
  const json::Value* v = data.is_object() ? data.find(field) : nullptr;
  if (!v) return std::unexpected(ApiError::protocol(fmt::format("data frame has no `{}`", field)));
  return std::cref(*v);
}

std::expected<json::Value, ApiError> token_claims(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::unexpected(ApiError::protocol("token is not a JWT"));
  std::string_view segment = token.substr(dot + 1);
  segment = segment.substr(0, segment.find('.'));
  auto bytes = base64::decode_url_unpadded(segment);
  if (!bytes)
    return std::unexpected(ApiError::protocol(fmt::format("undecodable token payload: {}", bytes.error())));
  std::string_view claims(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto v = json::parse(claims);
  if (!v)
    return std::unexpected(ApiError::protocol(fmt::format("unparseable token claims: {}", v.error().text())));
  return std::move(*v);
}

std::expected<std::string, ApiError> branch_from_token(std::string_view token) {
  auto claims = token_claims(token);
  if (!claims) return std::unexpected(claims.error());
  const json::Value* b = claims->is_object() ? claims->find("branch") : nullptr;
  // Claims that are valid JSON but no object also end here. An empty branch string is accepted,
  // unlike an empty "sub" below.
  if (!b || !b->is_string()) return std::unexpected(ApiError::protocol("token has no `branch` claim"));
  return b->as_string();
}

std::expected<DeviceIdentity, ApiError> identity_from_token(std::string_view token) {
  auto claims = token_claims(token);
  if (!claims) return std::unexpected(claims.error());
  // A missing claim and one that is not a string look the same to the caller, so a "name" of 5
  // ends up as "".
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = claims->is_object() ? claims->find(key) : nullptr;
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
  };
  DeviceIdentity id;
  auto sub = text("sub");
  // The id is the one claim the identity can't do without; the two names fall back to empty text.
  if (!sub || sub->empty()) return std::unexpected(ApiError::protocol("token has no `sub` claim"));
  id.id = std::move(*sub);
  id.name = text("name").value_or("");
  id.branch_name = text("branchName").value_or("");
  return id;
}

}  // namespace zarvo_core::api::protocol
