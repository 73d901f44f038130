/*
 * Runs the scripted Node peer as a child process and reads back what it logged. The two sides meet
 * through files in the test's temporary folder: the constructor writes the script, the child
 * announces its port in one file and logs events to another, and every query reads that log
 * afresh. Start-up problems the constructor checks for are kept in why_not_, so a test asks
 * running() before it uses the port.
 */
#include "support/scripted_ws.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "base/base64.hpp"

namespace zarvo_test {
namespace {

namespace fs = std::filesystem;
const fs::path kPeer = fs::path(ZARVO_FIXTURES_DIR) / "../../../tests/peers/backoffice";

// Turns "%3D" into "=" and copies other characters as they are. A "+" stays a "+", which matters
// because it is also a base64 digit.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 1) {
      out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

ScriptedPeer::ScriptedPeer(const std::string& scripts, std::optional<Tls> tls) : tls_(tls.has_value()) {
  if (!fs::exists(kPeer / "node_modules/ws")) {
    why_not_ = "tests/peers/backoffice has no node_modules (run scripts/install-deps)";
    return;
  }
  write_file(dir_ / "script.json", scripts);
  std::vector<std::string> argv{"node",        (kPeer / "scripted-ws.js").string(),
                                "--script",    (dir_ / "script.json").string(),
                                "--port-file", (dir_ / "port").string(),
                                "--log",       (dir_ / "events.log").string(),
                                "--parent",    std::to_string(::getpid())};
  if (tls) argv.insert(argv.end(), {"--tls-cert", tls->cert_pem, "--tls-key", tls->key_pem});
  if (auto e = child_.start(argv, dir_ / "peer.out"); !e.empty()) {
    why_not_ = e;
    return;
  }
  // The wait also ends when the child exits, so a peer that dies at start is reported without
  // sitting out the 30 seconds. The second look at the port file tells the two endings apart.
  if (!wait_until([&] { return fs::exists(dir_ / "port") || !child_.running(); }, std::chrono::seconds(30)) ||
      !fs::exists(dir_ / "port")) {
    why_not_ = "the scripted peer did not start: " + read_file(dir_ / "peer.out");
    child_.stop();
    return;
  }
  port_ = static_cast<std::uint16_t>(std::stoi(read_file(dir_ / "port")));
}

ScriptedPeer::~ScriptedPeer() { child_.stop(); }

std::string ScriptedPeer::graphql_url(const std::string& host) const {
  return fmt::format("{}://{}:{}/graphql", tls_ ? "https" : "http", host, port_);
}

std::vector<zarvo_core::json::Value> ScriptedPeer::events() const {
  std::vector<zarvo_core::json::Value> out;
  if (!fs::exists(dir_ / "events.log")) return out;
  std::istringstream in(read_file(dir_ / "events.log"));
  // A line that does not parse, such as one still being written, is left out; a later call reads
  // it again.
  for (std::string line; std::getline(in, line);)
    if (auto v = zarvo_core::json::parse(line)) out.push_back(std::move(*v));
  return out;
}

std::vector<zarvo_core::json::Value> ScriptedPeer::events(const std::string& event,
                                                          const std::string& type) const {
  std::vector<zarvo_core::json::Value> out;
  for (auto& e : events()) {
    if (e.find("event")->as_string() != event) continue;
    if (!type.empty()) {
      const auto* m = e.find("message");
      const auto* t = m && m->is_object() ? m->find("type") : nullptr;
      if (!t || !t->is_string() || t->as_string() != type) continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool ScriptedPeer::wait_for(std::size_t n, const std::string& event, const std::string& type,
                            std::chrono::milliseconds timeout) const {
  // The count runs from the peer's start, not from this call, so events logged earlier count
  // towards n.
  return wait_until([&] { return events(event, type).size() >= n; }, timeout);
}

std::vector<std::string> ScriptedPeer::tokens() const {
  std::vector<std::string> out;
  // Each upgrade adds exactly one entry, empty when the header is missing or malformed, so an
  // index here matches the order of connections.
  for (const auto& e : events("upgrade")) {
    const std::string& url = e.find("url")->as_string();
    auto start = url.find("header=");
    if (start == std::string::npos) {
      out.emplace_back();
      continue;
    }
    // Skips the 7 characters of "header=". With no "&" after it, find() gives npos and substr()
    // stops at the end of the URL.
    start += 7;
    auto header = percent_decode(url.substr(start, url.find('&', start) - start));
    auto bytes = zarvo_core::base64::decode(header);
    auto claims = bytes ? zarvo_core::json::parse(std::string(bytes->begin(), bytes->end()))
                        : std::expected<zarvo_core::json::Value, zarvo_core::json::Error>(
                              std::unexpected(zarvo_core::json::Error{"bad header", {}}));
    const auto* auth = claims && claims->is_object() ? claims->find("Authorization") : nullptr;
    out.push_back(auth && auth->is_string() ? auth->as_string() : std::string());
  }
  return out;
}

}  // namespace zarvo_test
