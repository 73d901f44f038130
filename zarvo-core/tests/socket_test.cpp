#include "transport/socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "support/loopback_printer.hpp"

namespace {

using namespace zarvo_core;
using namespace std::chrono_literals;
using transport::PrinterStatus;
using transport::socket::Address;
using transport::socket::SocketTransport;
using transport::socket::Timeouts;
using zarvo_test::LoopbackPrinter;
using B = LoopbackPrinter::Behaviour;

// Short limits so the fault cases run in a fraction of a second; the real ones are checked once.
constexpr Timeouts kQuick{.connect = 300ms, .write = 300ms, .status_read = 150ms, .identity_read = 100ms};

SocketTransport to(const LoopbackPrinter& p, Timeouts t = kQuick) {
  return SocketTransport(p.host(), p.port(), t);
}

// Seven is odd, so i * 7 passes through all 256 byte values in each block of 256, and i >> 8 moves
// every block on by one: index 0 gives 0, index 256 gives 1793, stored as 1. Swapped or lost
// blocks therefore show up. The sequence repeats after 65536 bytes, so losing exactly that much is
// caught by comparing sizes.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return v;
}

// sockaddr_in wants port and address in network byte order, and INADDR_LOOPBACK is a host-order
// constant, hence both conversions. The length is that of the IPv4 form, not of the larger storage
// it is written into.
Address ipv4(std::uint16_t port) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.length = sizeof(sockaddr_in);
  return a;
}

TEST(SocketTransport, DefaultLimitsAreThePrintersOwn) {
  Timeouts t;
  EXPECT_EQ(t.connect, 3000ms);
  EXPECT_EQ(t.write, 5000ms);
  EXPECT_EQ(t.status_read, 800ms);
  EXPECT_EQ(t.identity_read, 400ms);
}

TEST(SocketTransport, TargetIsHostColonPort) {
  EXPECT_EQ(SocketTransport("10.0.0.5", 9100).target(), "10.0.0.5:9100");
  // IPv6 hosts get no brackets, so the port is whatever follows the last colon. Error messages
  // carry this same string.
  EXPECT_EQ(SocketTransport("fe80::1", 9100).target(), "fe80::1:9100");
  EXPECT_EQ(SocketTransport("kitchen.local", 0).target(), "kitchen.local:0");
}

TEST(SocketTransport, SendDeliversEveryByteExactly) {
  LoopbackPrinter printer;
  auto t = to(printer);
  // Big enough to pass through many partial writes; the ticket holds request-like bytes too.
  auto bytes = pattern(3 * 1024 * 1024 + 17);
  // These are the bytes of the first status request seen in StatusDecodesBothAnswers. Inside a
  // ticket they have to arrive as plain data.
  bytes[10] = 0x10, bytes[11] = 0x04, bytes[12] = 0x02;
  ASSERT_TRUE(t.send(bytes));
  ASSERT_TRUE(printer.wait_for_tickets(1));
  const std::string got = printer.tickets()[0];
  // This has to stop the test on a mismatch: std::equal gets no end for the second range and would
  // read past a shorter ticket. The cast in the comparison is needed because char may be signed,
  // making 0x80 compare as -128 against 128.
  ASSERT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST(SocketTransport, SendingNothingConnectsAndSucceeds) {
  LoopbackPrinter printer;
  auto t = to(printer);
  ASSERT_TRUE(t.send({}));
  ASSERT_TRUE(printer.wait_for_connections(1));
  EXPECT_EQ(printer.connections()[0], "");
}

TEST(SocketTransport, RefusedConnectionIsUnreachable) {
  auto port = zarvo_test::closed_port();
  SocketTransport t("127.0.0.1", port, kQuick);
  auto r = t.send(pattern(10));
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get_if<PrintError::Unreachable>());
  EXPECT_EQ(r.error().message(), "printer `127.0.0.1:" + std::to_string(port) +
                                     "` is unreachable: Connection refused (os error 111)");
  EXPECT_TRUE(r.error().retryable());
  // Status and identity need the connection too.
  EXPECT_EQ(t.status().error().message(), r.error().message());
  EXPECT_EQ(t.identify().error().message(), r.error().message());
}

// A printer switched off and on again keeps its address.
TEST(SocketTransport, PrinterThatGoesAwayAndComesBack) {
  LoopbackPrinter printer;
  auto t = to(printer);
  printer.refuse();
  auto down = t.send(pattern(8));
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().get_if<PrintError::Unreachable>());
  EXPECT_TRUE(down.error().retryable());
  printer.listen_again();
  ASSERT_TRUE(t.send(pattern(8)));
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_EQ(printer.tickets().size(), 1u);
  // The refused attempt is not counted, and the later send on the same transport opens a
  // connection of its own, so a failure leaves nothing behind that blocks the next ticket.
  EXPECT_EQ(printer.accepted(), 1u);
}

TEST(SocketTransport, ConnectThatNeverCompletesTimesOut) {
  zarvo_test::UnresponsiveListener silent;
  SocketTransport t("127.0.0.1", silent.port(), kQuick);
  auto started = std::chrono::steady_clock::now();
  auto r = t.send(pattern(10));
  ASSERT_FALSE(r);
  // Only a lower bound is checked: it proves the 300 ms limit was waited out, while an upper bound
  // could fail on a busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kQuick.connect);
  EXPECT_EQ(r.error().message(),
            "printer `127.0.0.1:" + std::to_string(silent.port()) + "` is unreachable: connection timed out");
  EXPECT_TRUE(r.error().retryable());
}

// A printer that goes away in the middle of a ticket: the error counts what it took, and since
// part of the ticket may have printed, another attempt is not safe.
TEST(SocketTransport, PrinterLostMidTicketReportsBytesWritten) {
  for (auto behaviour : {B::ResetAfter, B::CloseAfter, B::Stall}) {
    SCOPED_TRACE(static_cast<int>(behaviour));
    LoopbackPrinter printer;
    printer.set_behaviour(behaviour, 100);
    auto t = to(printer);
    const auto bytes = pattern(64 * 1024 * 1024);
    auto r = t.send(bytes);
    ASSERT_FALSE(r);
    const auto* w = r.error().get_if<PrintError::WriteFailed>();
    ASSERT_TRUE(w);
    EXPECT_GT(w->written, 0u);
    EXPECT_LT(w->written, bytes.size());
    EXPECT_FALSE(r.error().retryable());
    EXPECT_TRUE(r.error().message().starts_with("write to `127.0.0.1:" + std::to_string(printer.port()) +
                                                "` failed after " + std::to_string(w->written) + " bytes: "))
        << r.error().message();
    if (behaviour == B::Stall) {
      EXPECT_EQ(w->source.message, "connection timed out");
    }
  }
}

TEST(SocketTransport, OnlyTheFirstResolvedAddressIsTried) {
  LoopbackPrinter printer;
  const auto dead = zarvo_test::closed_port();
  SocketTransport t("printer.test", 9100, kQuick, [&](const std::string& host, std::uint16_t port) {
    EXPECT_EQ(host, "printer.test");
    EXPECT_EQ(port, 9100);
    // The dead address comes first. Moving on to the second would reach the live printer, making
    // send succeed and the accepted count 1. Each address carries its own port, so 9100 is only an
    // input to the resolver.
    return std::expected<std::vector<Address>, error::IoError>(std::vector{ipv4(dead), ipv4(printer.port())});
  });
  auto r = t.send(pattern(3));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().get_if<PrintError::Unreachable>());
  EXPECT_EQ(printer.accepted(), 0u);
}

TEST(SocketTransport, ResolverOutcomes) {
  SocketTransport none("nothing.test", 9100, kQuick, [](const std::string&, std::uint16_t) {
    return std::expected<std::vector<Address>, error::IoError>();
  });
  auto r = none.send(pattern(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "configuration error: `nothing.test:9100` resolved to no address");
  EXPECT_FALSE(r.error().retryable());

  SocketTransport failing("gone.test", 9100, kQuick, [](const std::string&, std::uint16_t) {
    return std::expected<std::vector<Address>, error::IoError>(
        std::unexpected(error::IoError::other("Name or service not known")));
  });
  r = failing.send(pattern(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "printer `gone.test:9100` is unreachable: Name or service not known");
  EXPECT_TRUE(r.error().retryable());
}

TEST(SocketTransport, SystemResolverReadsNumericAddresses) {
  auto v4 = transport::socket::system_resolve("127.0.0.1", 9100);
  ASSERT_TRUE(v4);
  ASSERT_FALSE(v4->empty());
  EXPECT_EQ(v4->front().storage.ss_family, AF_INET);
  auto v6 = transport::socket::system_resolve("::1", 9100);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->front().storage.ss_family, AF_INET6);
}

TEST(SocketTransport, StatusDecodesBothAnswers) {
  struct Case {
    std::optional<std::uint8_t> offline_cause, paper_sensor;
    PrinterStatus want;
  };
  // Against the neutral 0x12, bit 0x04 of the first answer (0x16) sets the last field and bit 0x08
  // (0x1a) clears the first. In the second answer, 0x1e adds bits 0x0c and sets the third field,
  // 0x72 adds 0x60 and sets the second. A missing answer leaves its own fields unknown but never
  // turns the first one false.
  const Case cases[] = {
      {0x12, 0x12, {true, false, false, false}},
      {0x16, 0x12, {true, false, false, true}},
      {0x1a, 0x12, {false, false, false, false}},
      {0x12, 0x1e, {true, false, true, false}},
      {0x12, 0x72, {true, true, false, false}},
      {std::nullopt, 0x12, {true, false, false, std::nullopt}},
      {0x12, std::nullopt, {true, std::nullopt, std::nullopt, false}},
      {std::nullopt, std::nullopt, {true, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport::socket::decode_status(c.offline_cause, c.paper_sensor), c.want);
  }
  // The same through a printer on the wire.
  LoopbackPrinter printer;
  printer.answer_status(2, 0x16);
  printer.answer_status(4, 0x72);
  auto s = to(printer).status();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (PrinterStatus{true, true, false, true}));
  ASSERT_TRUE(printer.wait_for_connections(1));
  // Both requests travel over one connection, number 2 before number 4.
  EXPECT_EQ(printer.connections()[0], std::string("\x10\x04\x02\x10\x04\x04", 6));
}

TEST(SocketTransport, SilentPrinterIsOnlineWithNothingElseKnown) {
  LoopbackPrinter printer;
  printer.set_behaviour(B::Silent);
  auto started = std::chrono::steady_clock::now();
  auto s = to(printer).status();
  ASSERT_TRUE(s);
  // Each of the two reads waits out its own 150 ms, so silence costs at least 300 ms. It is not an
  // error, because the connection itself was accepted.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * kQuick.status_read);
  EXPECT_EQ(*s, (PrinterStatus{true, std::nullopt, std::nullopt, std::nullopt}));

  auto id = to(printer).identify();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, transport::PrinterIdentity{});
}

TEST(SocketTransport, IdentityTexts) {
  LoopbackPrinter printer;
  // Explicit lengths keep the closing zero byte in the answer. The leading underscore and that
  // zero are removed, control bytes are dropped and outer blanks trimmed, so the third answer
  // becomes "Model 9". An answer with nothing left, like the second, counts as absent.
  printer.answer_info(65, std::string("_ABC 1.0\0", 9));
  printer.answer_info(66, std::string("_\0", 2));
  printer.answer_info(67, std::string("_ \x01Model\x7f 9 \0", 13));
  printer.answer_info(68, std::nullopt);
  auto id = to(printer).identify();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->firmware, "ABC 1.0");
  EXPECT_EQ(id->maker, std::nullopt);
  EXPECT_EQ(id->model, "Model 9");
  EXPECT_EQ(id->serial, std::nullopt);
  ASSERT_TRUE(printer.wait_for_connections(1));
  EXPECT_EQ(printer.connections()[0], "\x1dI\x41\x1dI\x42\x1dI\x43\x1dI\x44");
}

TEST(SocketTransport, IdentityAnswerStopsAtSixtyFourBytes) {
  LoopbackPrinter printer;
  const std::string letters(70, 'Q');
  // This answer has neither the leading underscore nor a closing zero, so the size limit alone has
  // to end the read: 70 letters go in and 64 come back.
  printer.answer_info(65, letters);
  auto id = to(printer).identify();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->firmware, letters.substr(0, 64));
}

}  // namespace
