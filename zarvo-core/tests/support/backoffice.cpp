/*
 * Runs the simulator as a node child process and sends it GraphQL requests over HTTP or HTTPS.
 * Both the constructor and start() go through launch(), which returns an empty string on success
 * or the reason for the failure; that text is kept in why_not_, and running() tests whether it is
 * empty. The port read back after a launch is kept in port_, from which url() and later launches
 * take it.
 */
#include "support/backoffice.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/build.hpp"
#include "json/value.hpp"
#include "support/jwt.hpp"

namespace zarvo_test {
namespace {

namespace fs = std::filesystem;
const fs::path kPeer = fs::path(ZARVO_FIXTURES_DIR) / "../../../tests/peers/backoffice";

}  // namespace

BackOffice::BackOffice(std::optional<Tls> tls) : tls_(std::move(tls)) { why_not_ = launch(); }

BackOffice::~BackOffice() { child_.stop(); }

std::string BackOffice::launch() {
  if (!fs::exists(kPeer / "node_modules/@aws-amplify/amplify-appsync-simulator"))
    return "tests/peers/backoffice has no node_modules (run scripts/install-deps)";
  const fs::path port_file = dir_ / "port";
  // A port file left by an earlier launch would end the wait below before the new process is
  // ready.
  fs::remove(port_file);
  // port_ is 0 on the first launch, so the number is not fixed beforehand; a restart passes the
  // port already in use by clients.
  std::vector<std::string> argv{
      "node",     (kPeer / "server.js").string(), "--port-file", port_file.string(),
      "--port",   std::to_string(port_),          "--parent",    std::to_string(::getpid()),
      "--issuer", std::string(kTestIssuer)};
  if (tls_) {
    argv.insert(argv.end(), {"--tls-cert", tls_->cert_pem, "--tls-key", tls_->key_pem});
  }
  // Requests made with the build's own access value (Credentials::create) are let in too; the
  // value goes through an owner-only file, never the command line.
  const fs::path access_file = dir_ / "access-value";
  write_file(access_file, std::string(zarvo_core::config::build::access_key()));
  fs::permissions(access_file, fs::perms::owner_read | fs::perms::owner_write);
  argv.insert(argv.end(), {"--access-value-file", access_file.string()});
  if (auto e = child_.start(argv, dir_ / "simulator.log"); !e.empty()) return e;
  // Starting node and the simulator takes about a second; a loaded machine takes longer.
  const bool up =
      wait_until([&] { return fs::exists(port_file) || !child_.running(); }, std::chrono::seconds(60));
  // The wait also ends when the child exits, so a crash is reported at once and not after 60
  // seconds. The second test of the file tells a crash from a start.
  if (!up || !fs::exists(port_file)) {
    child_.stop();
    return "the simulator did not start: " + read_file(dir_ / "simulator.log");
  }
  port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
  return {};
}

std::string BackOffice::url() const { return url(tls_ ? tls_->host : "127.0.0.1"); }

std::string BackOffice::url(const std::string& host) const {
  return fmt::format("{}://{}:{}/graphql", tls_ ? "https" : "http", host, port_);
}

std::string BackOffice::access_value() {
  // Doubled braces are how fmt writes a single brace, so the payload reads
  // {"iss":"...","sub":"access"}.
  return unsigned_jwt(fmt::format(R"({{"iss":"{}","sub":"access"}})", kTestIssuer));
}

zarvo_core::api::auth::Credentials BackOffice::credentials(const std::string& api_key) const {
  return {url(), api_key, access_value()};
}

// Stopping leaves why_not_ as it was: running() gives the outcome of the last launch, not the
// present state of the child.
void BackOffice::stop() { child_.stop(); }
void BackOffice::kill() { child_.kill(); }

bool BackOffice::start() {
  why_not_ = launch();
  return running();
}

std::expected<zarvo_core::json::Value, zarvo_core::api::ApiError> BackOffice::publish(
    const std::string& branch, const std::string& order_json) const {
  using zarvo_core::json::Value;
  Value vars = Value::object();
  vars.set("branchId", branch);
  // The order goes in as a string holding JSON, the form an AWSJSON argument takes, and not as a
  // nested object.
  vars.set("order", order_json);
  Value body = Value::object();
  body.set("query",
           "mutation($branchId: ID!, $order: AWSJSON!) { publishPrintOrder(branchId: $branchId, "
           "order: $order) { id } }");
  body.set("variables", std::move(vars));
  return zarvo_core::api::auth::post(url(), access_value(), body, "publish");
}

std::optional<std::int64_t> BackOffice::device_token_requests() const {
  zarvo_core::json::Value body = zarvo_core::json::Value::object();
  body.set("query", "query { deviceTokenRequests }");
  auto r = zarvo_core::api::auth::post(url(), access_value(), body, "bookkeeping");
  if (!r) return std::nullopt;
  const auto* data = r->find("data");
  // GraphQL may answer an error with a null data member, so its type is checked before the lookup.
  const auto* n = data && data->is_object() ? data->find("deviceTokenRequests") : nullptr;
  if (!n || !n->is_integer()) return std::nullopt;
  return static_cast<std::int64_t>(n->as_uint());
}

}  // namespace zarvo_test
