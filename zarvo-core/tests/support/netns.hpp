// Network namespaces of a test's own, so that scans and servers on "the local network" never
// touch the machine's real one.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zarvo_test {

// Runs `body` on a thread that has moved into a fresh network namespace, where nothing reaches
// the machine's real network. Threads and child processes started from it live there too. An
// empty reply means the namespace could not be made (no privilege), with the reason.
std::string in_private_network(const std::function<void()>& body);

// Runs `ip` with these arguments (from PATH, else /usr/sbin); a failure fails the test.
void ip(std::vector<std::string> args);

}  // namespace zarvo_test

// Skips the test when no namespace could be made, saying why, unless ZARVO_CI is set: there
// the tests run as root, and a missing namespace is a failure.
#define ZARVO_REQUIRE_NETNS(why)                 \
  do {                                           \
    if (!(why).empty()) {                        \
      if (::getenv("ZARVO_CI")) FAIL() << (why); \
      GTEST_SKIP() << (why);                     \
    }                                            \
  } while (0)
