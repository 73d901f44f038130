#include "base/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Url, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(zarvo_core::url::percent_encode("aZ09-._~"), "aZ09-._~");
  // A space becomes %20, not a plus, and byte 0xFF must not sign-extend.
  EXPECT_EQ(zarvo_core::url::percent_encode("a+b/c=d e\xff"), "a%2Bb%2Fc%3Dd%20e%FF");
}

TEST(Url, AuthorityAndLoopback) {
  using zarvo_core::url::split_authority;
  auto a = split_authority("user:pw@example.com:8443").value();
  EXPECT_EQ(a.host, "example.com");
  EXPECT_EQ(a.port, 8443);
  auto b = split_authority("[::1]:9").value();
  EXPECT_EQ(b.host, "::1");
  EXPECT_TRUE(b.ipv6);
  EXPECT_EQ(split_authority("h").value().port, std::nullopt);
  for (auto bad : {"h:", "h:0", "h:70000", "h:8x", "[::1", "[::1]x"})
    EXPECT_FALSE(split_authority(bad)) << bad;

  using zarvo_core::url::is_loopback_host;
  for (auto yes : {"localhost", "till.localhost", "127.0.0.1", "127.9.8.7", "::1"})
    EXPECT_TRUE(is_loopback_host(yes));
  for (auto no : {"example.com", "128.0.0.1", "localhost.example.com", "10.0.0.1", "::2", "127.1"})
    EXPECT_FALSE(is_loopback_host(no)) << no;
}

}  // namespace
