/*
 * Tests the search for network printers, from the candidate addresses through single probes and
 * whole scans to the JSON form of a result. Device plays the printer: a thread accepts connections
 * on a chosen loopback or local address and answers from tables. Scans on loopback name their
 * targets, while the last tests build a private network so that the local address and the full
 * sweep can be checked without touching the real one. What a device answers decides its status,
 * its identity and whether it is confirmed as a printer.
 */
#include "discovery/discovery.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "json/read.hpp"
#include "support/loopback_printer.hpp"
#include "support/netns.hpp"

namespace {

using namespace zarvo_core;
using zarvo_test::in_private_network;
using zarvo_test::ip;
using namespace zarvo_core::discovery;
using namespace std::chrono_literals;

// A device listening on any address and port it is given (the loopback printer of the other
// tests listens on 127.0.0.1 only). It answers DLE EOT n and GS I n from its tables and leaves
// the other requests unanswered; connections are served one after the other, as a probe makes
// them.
class Device {
 public:
  // Listens before the constructor returns, so a probe may connect at once. With port 0 the system
  // picks a free port, which is read back with getsockname() and offered through address().
  Device(const std::string& ip, std::uint16_t port, std::map<std::uint8_t, std::uint8_t> status = {},
         std::map<std::uint8_t, std::string> info = {})
      : status_(std::move(status)), info_(std::move(info)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen on " + ip + ": " + error::os_error_text(errno));
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    address_ = {{}, ntohs(a.sin_port)};
    ::inet_pton(AF_INET, ip.c_str(), address_.ip.octets.data());
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, when the sockets and tables that serve() uses are ready.
    thread_ = std::thread([this] { serve(); });
  }
  ~Device() {
    // The order matters: signal, join, then close. Closing first could leave the thread polling a
    // descriptor number that has been given to something else.
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(stop_);
  }
  const SocketAddress& address() const { return address_; }

 private:
  // Waits for data or the stop signal, and returns false on stop even if data is there too. Nobody
  // reads the eventfd, so it stays readable and ends both the connection loop and the accept loop.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    // poll() can be interrupted by a signal; it is simply called again.
    while (::poll(p, 2, -1) < 0) {
    }
    return !(p[1].revents & POLLIN);
  }
  void serve() {
    while (wait_readable(listener_)) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string pending;
      char buf[256];
      ssize_t n;
      while (wait_readable(c) && (n = ::read(c, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        // TCP keeps no message boundaries: one read may bring several requests or part of one.
        // Three bytes are taken at a time and a shorter rest waits for the next read.
        while (pending.size() >= 3) {
          auto kind = static_cast<std::uint8_t>(pending[0]), arg = static_cast<std::uint8_t>(pending[2]);
          std::string answer;
          // The second byte of the request is not looked at; the first tells status from identity
          // and the third selects the entry. With no entry there is no answer, and the probe has
          // to run into its timeout.
          if (kind == 0x10 && status_.contains(arg)) answer = std::string(1, static_cast<char>(status_[arg]));
          if (kind == 0x1d && info_.contains(arg)) answer = info_[arg];
          if (!answer.empty()) (void)!::write(c, answer.data(), answer.size());
          pending.erase(0, 3);
        }
      }
      ::close(c);
    }
  }

  std::map<std::uint8_t, std::uint8_t> status_;
  std::map<std::uint8_t, std::string> info_;
  int listener_ = -1;
  int stop_ = -1;
  SocketAddress address_;
  std::thread thread_;
};

SocketAddress addr(const std::string& ip, std::uint16_t port) {
  SocketAddress a{{}, port};
  ::inet_pton(AF_INET, ip.c_str(), a.ip.octets.data());
  return a;
}

// A full printer: ready, with every identity text.
const std::map<std::uint8_t, std::uint8_t> kReady{{2, 0x12}, {4, 0x12}};
// Each text is framed by '_' and a NUL byte. The length is passed explicitly because a std::string
// built from a plain literal would stop before the NUL: "_1.05" and the NUL make 6.
const std::map<std::uint8_t, std::string> kIdentity{{65, std::string("_1.05\0", 6)},
                                                    {66, std::string("_ACME\0", 6)},
                                                    {67, std::string("_TP-80\0", 7)},
                                                    {68, std::string("_SN42\0", 6)}};

TEST(Discovery, CandidatesAreTheOwnSlash24WithoutItself) {
  auto list = candidates(addr("192.168.1.20", 0).ip, 9100);
  // Hosts 1 to 254 are 254 addresses; leaving out the till's own .20 gives 253.
  ASSERT_EQ(list.size(), 253u);
  EXPECT_EQ(list.front(), addr("192.168.1.1", 9100));
  EXPECT_EQ(list.back(), addr("192.168.1.254", 9100));
  for (const auto& a : list) {
    EXPECT_NE(a.ip, addr("192.168.1.20", 0).ip);
    EXPECT_NE(a.ip.octets[3], 0);
    EXPECT_NE(a.ip.octets[3], 255);
  }
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](auto& a, auto& b) { return a.ip.octets[3] < b.ip.octets[3]; }));
  EXPECT_TRUE(scan({}, 300ms, 64).empty());
}

TEST(Discovery, ScanFindsDevicesOnLoopbackSortedByAddressText) {
  Device full("127.0.0.9", 0, kReady, kIdentity);
  // Shares its port with the first device on another address, so results must be told apart by the
  // pair and not by the port.
  Device same_port("127.0.0.10", full.address().port, {}, {{66, std::string("_Maker only\0", 12)}});
  // 0x16 is the ready answer 0x12 plus bit 0x04, which reports an open cover.
  Device cover_open("127.0.0.10", 0, {{2, 0x16}});
  const auto closed = zarvo_test::closed_port();

  auto found = scan({full.address(), same_port.address(), cover_open.address(), addr("127.0.0.11", closed),
                     addr("127.0.0.1", closed)},
                    300ms, 3);
  ASSERT_EQ(found.size(), 3u);
  // "127.0.0.10" sorts before "127.0.0.9" as text; the two on .10 go by port.
  auto [lo, hi] = std::minmax(same_port.address().port, cover_open.address().port);
  EXPECT_EQ(found[0].address, addr("127.0.0.10", lo));
  EXPECT_EQ(found[1].address, addr("127.0.0.10", hi));
  EXPECT_EQ(found[2].address, full.address());

  const auto& f = found[2];
  EXPECT_EQ(f.status, (transport::PrinterStatus{true, false, false, false}));
  EXPECT_EQ(f.identity, (transport::PrinterIdentity{"1.05", "ACME", "TP-80", "SN42"}));
  EXPECT_TRUE(f.confirmed_escpos);
  // The system chose the ports, so which of the two devices on .10 comes first is unknown; they
  // are found by address instead of by index.
  for (const auto& d : found) {
    if (d.address == same_port.address()) {
      // Only the maker answered: still an ESC/POS printer; its status was not answered.
      EXPECT_EQ(d.identity,
                (transport::PrinterIdentity{std::nullopt, "Maker only", std::nullopt, std::nullopt}));
      EXPECT_EQ(d.status, (transport::PrinterStatus{true, std::nullopt, std::nullopt, std::nullopt}));
      EXPECT_TRUE(d.confirmed_escpos);
    } else if (d.address == cover_open.address()) {
      // One status answer is enough to be confirmed, even though this device gives no identity.
      EXPECT_EQ(d.status.cover_open, true);
      EXPECT_TRUE(d.confirmed_escpos);
    }
  }
}

TEST(Discovery, DeviceThatAnswersNothingIsListedUnconfirmed) {
  Device silent("127.0.0.12", 0);
  auto d = probe(silent.address(), 300ms);
  ASSERT_TRUE(d);
  // Accepting the connection already counts as online. The other states stay unknown rather than
  // false, because nobody answered for them.
  EXPECT_EQ(d->status, (transport::PrinterStatus{true, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(d->identity, transport::PrinterIdentity{});
  EXPECT_FALSE(d->confirmed_escpos);
  // With nothing listening the connection fails and no device is returned, unlike a silent one.
  EXPECT_FALSE(probe(addr("127.0.0.12", zarvo_test::closed_port()), 300ms));
}

TEST(Discovery, Json) {
  DiscoveredPrinter p{addr("192.168.1.50", 9100),
                      {true, false, std::nullopt, true},
                      {std::nullopt, "ACME", "TP \"80\"", std::nullopt},
                      true};
  // An unknown state or text is written as null and keeps its key, so readers find the same keys
  // whatever the printer answered.
  EXPECT_EQ(
      json::to_string(p),
      R"({"address":"192.168.1.50:9100","status":{"online":true,"paper_out":false,"paper_low":null,)"
      R"("cover_open":true},"identity":{"firmware":null,"maker":"ACME","model":"TP \"80\"","serial":null},)"
      R"("confirmed_escpos":true})");
  EXPECT_EQ(
      json::to_string(DiscoveredPrinter{addr("10.0.0.7", 9100), {}, {}, false}, json::Style::Pretty),
      "{\n  \"address\": \"10.0.0.7:9100\",\n  \"status\": {\n    \"online\": null,\n    \"paper_out\": "
      "null,\n"
      "    \"paper_low\": null,\n    \"cover_open\": null\n  },\n  \"identity\": {\n    \"firmware\": null,\n"
      "    \"maker\": null,\n    \"model\": null,\n    \"serial\": null\n  },\n  \"confirmed_escpos\": "
      "false\n}");
}

// ---- The whole scan, in a network namespace of the test's own ----

TEST(DiscoveryNetns, NoNetworkMeansNoLocalAddress) {
  // Starts with an address in it, so finding nullopt later proves that the lambda ran and cleared
  // it.
  std::optional<Ipv4> local{Ipv4{}};
  std::optional<std::string> error;
  auto why = in_private_network([&] {
    ip({"link", "set", "lo", "up"});  // even with loopback up, 127.x is not a network
    local = local_ipv4();
    auto r = quick_scan();
    if (!r) error = r.error().message();
  });
  ZARVO_REQUIRE_NETNS(why);
  EXPECT_EQ(local, std::nullopt);
  EXPECT_EQ(error, "configuration error: no local IPv4 address found");
}

TEST(DiscoveryNetns, QuickScanFindsThePrintersOfTheOwnNetwork) {
  // Starts as an empty success, so the size check below fails if the scan never ran.
  std::expected<std::vector<DiscoveredPrinter>, PrintError> result = std::vector<DiscoveredPrinter>{};
  std::optional<Ipv4> local;
  auto why = in_private_network([&] {
    // The till at 10.77.0.20/24 behind a veth pair whose far end nobody answers on; printers on
    // addresses of their own.
    ip({"link", "set", "lo", "up"});
    ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"});
    ip({"addr", "add", "10.77.0.20/24", "dev", "zv0"});
    ip({"link", "set", "zv0", "up"});
    ip({"link", "set", "zv1", "up"});
    ip({"route", "add", "default", "via", "10.77.0.1"});
    // With /32 addresses on the loopback device the kernel itself owns them, and connections to
    // them never reach the silent veth pair.
    for (const char* a : {"10.77.0.9/32", "10.77.0.10/32", "10.77.0.11/32", "10.77.0.100/32"})
      ip({"addr", "add", a, "dev", "lo"});
    // A fatal failure inside a helper returns from that helper alone, so it has to be checked here
    // before the devices try to bind.
    if (::testing::Test::HasFatalFailure()) return;
    Device a("10.77.0.9", 9100, kReady, kIdentity);
    Device b("10.77.0.10", 9100, {{2, 0x1a}, {4, 0x72}});  // offline, paper out
    Device c("10.77.0.100", 9100);                         // a service on 9100 that is no printer
    // A complete printer on port 9101 that must not turn up: the quick scan tries 9100.
    Device other_port("10.77.0.11", 9101, kReady, kIdentity);
    local = local_ipv4();
    result = quick_scan();
  });
  ZARVO_REQUIRE_NETNS(why);
  EXPECT_EQ(local, addr("10.77.0.20", 0).ip);
  ASSERT_TRUE(result) << result.error().message();
  std::vector<std::string> seen;
  for (const auto& d : *result) seen.push_back(d.address.text());
  EXPECT_EQ(seen, (std::vector<std::string>{"10.77.0.10:9100", "10.77.0.100:9100", "10.77.0.9:9100"}));
  ASSERT_EQ(result->size(), 3u);
  // 0x1A is 0x12 plus the offline bit 0x08, with the cover bit 0x04 clear. 0x72 is 0x12 plus 0x60,
  // the paper-end bits, while the near-end bits 0x0C are clear.
  EXPECT_EQ((*result)[0].status, (transport::PrinterStatus{false, true, false, false}));
  EXPECT_TRUE((*result)[0].confirmed_escpos);
  EXPECT_FALSE((*result)[1].confirmed_escpos);
  EXPECT_EQ((*result)[2].identity, (transport::PrinterIdentity{"1.05", "ACME", "TP-80", "SN42"}));
}

}  // namespace
