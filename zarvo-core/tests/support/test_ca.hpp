// A certificate authority of the test's own, added to the system's certificate store the Debian
// way (a .crt in /usr/local/share/ca-certificates, then update-ca-certificates) and removed again
// when the fixture goes, so TLS is checked exactly as in production. Needs root; its key is
// deleted as soon as the certificates below are issued.
#pragma once

#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace zarvo_test {

class TestCa {
 public:
  struct Pair {
    std::string cert_pem;  // path
    std::string key_pem;   // path
  };

  // Issues one server certificate per DNS name (signed by the CA) and one self-signed
  // certificate for "localhost" that nothing trusts, then installs the CA.
  explicit TestCa(const std::vector<std::string>& names);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool installed() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  Pair issued(const std::string& name) const;
  Pair untrusted() const;

 private:
  TempDir dir_;
  std::string installed_as_;
  std::string why_not_;
};

#define ZARVO_REQUIRE_TEST_CA(ca)                                           \
  do {                                                                      \
    if (!(ca).installed()) {                                                \
      if (::getenv("ZARVO_CI")) FAIL() << (ca).why_not();                   \
      GTEST_SKIP() << "no test CA in the system store: " << (ca).why_not(); \
    }                                                                       \
  } while (0)

}  // namespace zarvo_test
