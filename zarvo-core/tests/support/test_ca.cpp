/*
 * Builds a throwaway certificate authority with the openssl tool and puts it into the system store
 * for the life of the object. The constructor works in a fixed order: check the preconditions,
 * issue the certificates, drop the CA key, clear out leftovers of dead processes, then install.
 * The first failure goes into why_not_, which callers read through installed(). Changes to the
 * shared bundle run under one file lock, and installed_as_ tells the destructor whether there is
 * anything to take out.
 */
#include "support/test_ca.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/process.hpp"

namespace zarvo_test {
namespace {

namespace fs = std::filesystem;
const fs::path kStore = "/usr/local/share/ca-certificates";
constexpr std::string_view kPrefix = "zarvo-test-ca-";
// update-ca-certificates rebuilds one bundle: test programs running at once take turns.
constexpr const char* kLock = "/run/lock/zarvo-test-ca.lock";

// Returns an empty string on success and a message otherwise, so the result can go straight into
// why_not_. For commands run through flock, the 120 seconds include the wait for the lock.
std::string run(std::vector<std::string> argv) {
  zarvo_core::process::Command c;
  c.program = argv[0];
  c.args.assign(argv.begin() + 1, argv.end());
  c.time_limit = std::chrono::seconds(120);
  auto r = zarvo_core::process::run(c);
  if (!r) return argv[0] + ": " + r.error().source.message;
  if (!r->success())
    return fmt::format("{} failed: {}", argv[0], zarvo_core::process::text_of(r->err + r->out));
  return {};
}

std::string update_tool() {
  // /usr/sbin is not on every PATH.
  return fs::exists("/usr/sbin/update-ca-certificates") ? "/usr/sbin/update-ca-certificates"
                                                        : "update-ca-certificates";
}

// Without --fresh, update-ca-certificates leaves the links of a removed certificate behind
// (dangling, so harmless, but clutter): they go first, by name, then the bundle is rebuilt.
std::string remove_from_store(const fs::path& crt) {
  // For zarvo-test-ca-4242.crt this gives zarvo-test-ca-4242.pem, the name the links in
  // /etc/ssl/certs use.
  const std::string pem = crt.stem().string() + ".pem";
  const char* script = R"sh(rm -f -- "$1" "/etc/ssl/certs/$2"
for l in /etc/ssl/certs/*; do [ -L "$l" ] && [ "$(readlink "$l")" = "$2" ] && rm -f -- "$l"; done
exec "$3")sh";
  // The lock covers the whole shell script, so no other test program rebuilds the bundle between
  // the deletions and the update. The second "sh" becomes $0; the paths follow as $1 to $3 and
  // need no quoting inside the script.
  return run({"flock", kLock, "sh", "-c", script, "sh", crt.string(), pem, update_tool()});
}

}  // namespace

TestCa::TestCa(const std::vector<std::string>& names) {
  if (::geteuid() != 0) {
    why_not_ = "adding a CA to the system store needs root";
    return;
  }
  if (!fs::is_directory(kStore)) {
    why_not_ = kStore.string() + " is missing (package ca-certificates)";
    return;
  }
  const fs::path ca_key = dir_ / "ca.key", ca_crt = dir_ / "ca.crt";
  const std::string ec = "ec", curve = "ec_paramgen_curve:prime256v1";
  why_not_ = run({"openssl", "req",
                  "-x509",   "-newkey",
                  ec,        "-pkeyopt",
                  curve,     "-nodes",
                  "-keyout", ca_key.string(),
                  "-out",    ca_crt.string(),
                  "-days",   "2",
                  "-subj",   fmt::format("/CN=Zarvo test CA {}", ::getpid()),
                  "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  for (const auto& name : names) {
    // Also catches a failed CA request above, so the first error message is the one kept.
    if (!why_not_.empty()) return;
    const fs::path key = dir_ / (name + ".key"), csr = dir_ / (name + ".csr"), crt = dir_ / (name + ".crt");
    const fs::path ext = dir_ / (name + ".ext");
    // The extensions are given at signing time because "x509 -req" does not copy them from the
    // request by default. TLS clients match the host against subjectAltName.
    write_file(
        ext,
        fmt::format("subjectAltName=DNS:{}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n", name));
    why_not_ = run({"openssl", "req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", key.string(),
                    "-out", csr.string(), "-subj", "/CN=" + name});
    if (why_not_.empty())
      why_not_ = run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_crt.string(), "-CAkey",
                      ca_key.string(), "-CAcreateserial", "-out", crt.string(), "-days", "2", "-extfile",
                      ext.string()});
  }
  if (why_not_.empty()) {
    const fs::path key = dir_ / "untrusted.key", crt = dir_ / "untrusted.crt";
    // It names localhost correctly and is in date, so a client that refuses it does so for want of
    // trust.
    why_not_ = run({"openssl", "req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout",
                    key.string(), "-out", crt.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost"});
  }
  // Nothing else is ever signed with it.
  fs::remove(ca_key);
  if (!why_not_.empty()) return;

  // Test CAs left behind by test programs that died are taken out with this update.
  for (const auto& entry : fs::directory_iterator(kStore)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(kPrefix)) continue;
    // atoi stops at the dot: "4242.crt" gives 4242. Names without a number give 0 and are passed
    // over, since kill() treats 0 and negative values as process groups.
    const int pid = std::atoi(file.c_str() + kPrefix.size());
    // Signal 0 only probes. Just ESRCH proves the process is gone; EPERM means it lives under
    // another user.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) remove_from_store(entry.path());
  }
  installed_as_ = (kStore / fmt::format("{}{}.crt", kPrefix, ::getpid())).string();
  // A leftover bearing this process's own number survives the loop above, because that process is
  // alive, so the copy must be allowed to overwrite.
  fs::copy_file(ca_crt, installed_as_, fs::copy_options::overwrite_existing);
  why_not_ = run({"flock", kLock, update_tool()});
  if (!why_not_.empty()) {
    remove_from_store(installed_as_);
    // Cleared so that the destructor does not remove it a second time.
    installed_as_.clear();
  }
}

TestCa::~TestCa() {
  if (!installed_as_.empty()) remove_from_store(installed_as_);
}

// The paths lie in dir_, so they are good only while this object lives, and the name must be one
// given to the constructor.
TestCa::Pair TestCa::issued(const std::string& name) const {
  return {(dir_ / (name + ".crt")).string(), (dir_ / (name + ".key")).string()};
}

TestCa::Pair TestCa::untrusted() const {
  return {(dir_ / "untrusted.crt").string(), (dir_ / "untrusted.key").string()};
}

}  // namespace zarvo_test
