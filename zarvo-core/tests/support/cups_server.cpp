/*
 * Starts a private scheduler through a helper script and creates queues on it with the CUPS
 * command-line tools. Each step goes through run_tool, which turns a process result into an empty
 * string or a reason, so the reason for a failed start is what running() tests. The constructor
 * sets CUPS_SERVER to the socket in its own folder before add_raw_queue runs lpadmin.
 */
#include "support/cups_server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "base/process.hpp"

namespace zarvo_test {
namespace {

const std::string kScript = std::string(ZARVO_FIXTURES_DIR) + "/../support/private-cupsd";

std::string run_tool(const std::string& program, std::vector<std::string> args) {
  zarvo_core::process::Command c;
  c.program = program;
  c.args = std::move(args);
  auto r = zarvo_core::process::run(c);
  // The administration tools live in /usr/sbin, which not every PATH holds.
  if (!r && r.error().not_found() && program.find('/') == std::string::npos) {
    c.program = "/usr/sbin/" + program;
    r = zarvo_core::process::run(c);
  }
  if (!r) return fmt::format("{}: {}", program, r.error().source.message);
  if (!r->success())
    return fmt::format("{} failed (code {}): {}", program, r->code(),
                       zarvo_core::process::text_of(r->err + r->out));
  return {};
}

}  // namespace

CupsServer::CupsServer() {
  why_not_ = run_tool(kScript, {"start", dir_.path().string(), std::to_string(::getpid())});
  // Set even after a failed start, so stop() still runs the script's stop action for this folder.
  started_ = true;
  if (running()) server_env_.emplace("CUPS_SERVER", (dir_.path() / "cups.sock").string());
}

CupsServer::~CupsServer() { stop(); }

void CupsServer::stop() {
  if (started_) run_tool(kScript, {"stop", dir_.path().string()});
  started_ = false;
}

std::string CupsServer::add_raw_queue(const std::string& name, std::uint16_t port, bool held) {
  // No model: a queue without one passes jobs to the printer as they are.
  std::vector<std::string> args{
      "-p", name, "-v", fmt::format("socket://127.0.0.1:{}", port), "-o", "printer-error-policy=retry-job"};
  // Without -E, lpadmin leaves a new queue disabled and rejecting jobs; cupsaccept below then
  // opens it for jobs only.
  if (!held) args.push_back("-E");
  if (auto e = run_tool("lpadmin", args); !e.empty()) return e;
  return held ? run_tool("cupsaccept", {name}) : std::string();
}

}  // namespace zarvo_test
