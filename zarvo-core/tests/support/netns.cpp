#include "support/netns.hpp"

#include <fmt/ranges.h>
#include <sched.h>

#include <cerrno>
#include <thread>

#include "base/error.hpp"
#include "base/process.hpp"

namespace zarvo_test {

std::string in_private_network(const std::function<void()>& body) {
  std::string why;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = "cannot make a network namespace: " + zarvo_core::error::os_error_text(errno);
      return;
    }
    body();
  });
  t.join();
  // Empty when the body ran, else the reason why it did not.
  return why;
}

void ip(std::vector<std::string> args) {
  zarvo_core::process::Command c;
  c.program = "ip";
  c.args = std::move(args);
  auto r = zarvo_core::process::run(c);
  if (!r && r.error().not_found()) {
    c.program = "/usr/sbin/ip";
    r = zarvo_core::process::run(c);
  }
  ASSERT_TRUE(r && r->success()) << "ip " << fmt::format("{}", fmt::join(c.args, " ")) << ": "
                                 << (r ? zarvo_core::process::text_of(r->err) : r.error().source.message);
}

}  // namespace zarvo_test
