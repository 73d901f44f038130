// The printer set-up commands against real parts: loopback printers, a private CUPS scheduler
// with raw and virtual queues, and network scans inside network namespaces of the test's own.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "json/write.hpp"
#include "logs/capture.hpp"
#include "printers/selftest.hpp"
#include "support/builders.hpp"
#include "support/cups_server.hpp"
#include "support/loopback_printer.hpp"
#include "support/netns.hpp"
#include "support/raster_decode.hpp"
#include "support/sandbox.hpp"
#include "till/printers.hpp"

namespace zarvo_pos::printer_commands {
namespace {

using namespace zarvo_core;
using namespace std::chrono_literals;
using escpos::codepage::Codepage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zarvo_test::in_private_network;
using zarvo_test::ip;

transport::LastDelivery unused_last;  // the update gate's concern, not these tests'

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

models::PrinterConfig station(models::Endpoint endpoint, Codepage cp = Codepage::Mongolian) {
  auto s = zarvo_test::station("kitchen-1", "Гал тогоо", true, std::move(endpoint));
  s.codepage = cp;
  return s;
}

template <class T>
std::string json_of(const T& v) {
  json::Writer w;
  v.serialize(w);
  return w.take();
}

TEST(PrinterCommands, CodepagesInTheEditorsOrderAndNoBuiltinPrinter) {
  json::Writer w;
  write_codepages(w);
  // The raw strings use the delimiter j because the JSON holds `)"` after each name, which would
  // end a plain R"( literal.
  EXPECT_EQ(w.str(),
            R"j([["mongolian","CP1251-MN (Mongolian)"],["pc866","PC866 (Russian)"],["pc437","PC437 (US)"],)j"
            R"j(["pc850","PC850 (Western)"]])j");
  EXPECT_FALSE(has_builtin_printer());
}

// ---- Preview ----

// The bytes of a literal, NULs included.
template <std::size_t N>
std::vector<std::uint8_t> raw(const char (&s)[N]) {
  // N counts the NUL that ends a literal, so N - 1 leaves that one out and keeps those written
  // inside, such as the zero in ESC p 0x00 0x19 0xfa. An empty literal has N 1 and gives an empty
  // vector.
  return std::vector<std::uint8_t>(s, s + N - 1);
}

TEST(PrinterCommandsPreview, CommandBytesAreSkippedAndLinesSplit) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> lines;
  };
  // Some literals are cut in two after a hex escape, since `\x11ab` would be read as one long
  // escape. In the case with x, ESC, LF, ESC, the command takes three bytes, the LF and the second
  // ESC among them, so x and ab end up on one line. Tab, bell and NUL outside a command stay in
  // the text, which is why that expected string is given its length, 6.
  const Case cases[] = {
      {raw("ab\ncd"), {"ab", "cd"}},
      {raw("\n\r\nab\r\r\n\ncd\n\n"), {"ab", "cd"}},  // no empty entries
      {raw("\x1b@ab"), {"ab"}},                       // ESC @: 2 bytes
      {raw("\x1bt\x11"
           "ab"),
       {"ab"}},  // other ESC: 3 bytes
      {raw("\x1bp\x00\x19\xfa"
           "ab"),
       {"ab"}},  // ESC p: 5 bytes
      {raw("\x1dV\x41\x00"
           "ab"),
       {"ab"}},  // GS V: 4 bytes
      {raw("\x1d!\x11"
           "ab"),
       {"ab"}},                      // other GS: 3 bytes
      {raw("ab\x1b"), {"ab"}},       // ESC as the last byte is dropped
      {raw("ab\x1d"), {"ab"}},       // so is GS
      {raw("ab\x1bp\x00"), {"ab"}},  // a skip past the end ends the scan
      {raw("ab\x1dV\x41"), {"ab"}},
      {raw("a\tb\x07"
           "c\x00"),
       {std::string("a\tb\x07"
                    "c\0",
                    6)}},
      {raw("x\x1b\n\x1b"
           "ab\n"),
       {"xab"}},  // a line end inside a command is its parameter
      {raw(""), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(imp::preview_lines(c.bytes, Codepage::Pc437), c.lines) << ::testing::PrintToString(c.bytes);
}

TEST(PrinterCommandsPreview, BytesFromEightyUpDecodeByTheStationsCodePage) {
  struct Case {
    Codepage cp;
    std::uint8_t byte;
    std::string shown;
  };
  // The PC866 rows sit on the edges of its two letter ranges, 0x80 to 0xAF and 0xE0 to 0xEF, and
  // the rows just outside them show as a dot. The Mongolian rows cover both ends of 0xC0 to 0xFF
  // and the six letters below it.
  const Case cases[] = {
      {Codepage::Pc437, 0x41, "A"},     {Codepage::Pc437, 0x80, "·"},     {Codepage::Pc437, 0xFF, "·"},
      {Codepage::Pc850, 0xA8, "·"},     {Codepage::Pc866, 0x80, "А"},     {Codepage::Pc866, 0xAF, "п"},
      {Codepage::Pc866, 0xB0, "·"},     {Codepage::Pc866, 0xDF, "·"},     {Codepage::Pc866, 0xE0, "р"},
      {Codepage::Pc866, 0xEF, "я"},     {Codepage::Pc866, 0xF0, "·"},     {Codepage::Mongolian, 0xC0, "А"},
      {Codepage::Mongolian, 0xFF, "я"}, {Codepage::Mongolian, 0xA8, "Ё"}, {Codepage::Mongolian, 0xB8, "ё"},
      {Codepage::Mongolian, 0xAA, "Ө"}, {Codepage::Mongolian, 0xBA, "ө"}, {Codepage::Mongolian, 0xAF, "Ү"},
      {Codepage::Mongolian, 0xBF, "ү"}, {Codepage::Mongolian, 0x80, "·"}, {Codepage::Mongolian, 0xBE, "·"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes{c.byte};
    EXPECT_THAT(imp::preview_lines(bytes, c.cp), ElementsAre(c.shown))
        << json::name_of(c.cp) << " " << int(c.byte);
  }
}

TEST(PrinterCommandsPreview, TestTicketOfEveryCodePage) {
  auto s = station(models::Endpoint::socket("192.168.1.50", 9100));
  s.paper_width = models::PaperWidth::Mm58;
  // The rule is as wide as the document makes it; the point here is the decoding.
  const std::string rule = preview_ticket(s).at(1);
  ASSERT_EQ(rule, std::string(rule.size(), '-'));
  // The padding is worked out for 32 columns in characters, while size() counts UTF-8 bytes, hence
  // value_chars. `Гал тогоо` is 9 characters in 17 bytes: 32 - 7 - 9 leaves 16 spaces after
  // `Station`. Labels must be ASCII, and label and value together must not pass 32, or the
  // unsigned subtraction wraps round.
  auto row = [](std::string_view label, std::string_view value, std::size_t value_chars) {
    return std::string(label) + std::string(32 - label.size() - value_chars, ' ') + std::string(value);
  };

  s.codepage = Codepage::Mongolian;
  EXPECT_THAT(preview_ticket(s), ElementsAre("Zarvo test print", rule, row("Station", "Гал тогоо", 9),
                                             row("Target", "192.168.1.50:9100", 17),
                                             row("Codepage", "CP1251-MN (Mongolian)", 21),
                                             row("Paper", "58mm", 4), rule, "Ө ө Ү ү / Өндөгтэй хуушуур"));

  // PC866 has the Russian letters but not Ө and Ү, which the ticket prints as "?".
  s.codepage = Codepage::Pc866;
  EXPECT_THAT(preview_ticket(s),
              ElementsAre("Zarvo test print", rule, row("Station", "Гал тогоо", 9),
                          row("Target", "192.168.1.50:9100", 17), row("Codepage", "PC866 (Russian)", 15),
                          row("Paper", "58mm", 4), rule, "? ? ? ? / ?нд?гтэй хуушуур"));

  // The Western tables: what they can encode beyond ASCII shows as "·".
  for (Codepage cp : {Codepage::Pc437, Codepage::Pc850}) {
    s.codepage = cp;
    s.collection_name = "Bar ¤°";
    const auto lines = preview_ticket(s);
    ASSERT_EQ(lines.size(), 8u) << json::name_of(cp);
    EXPECT_EQ(lines[2], row("Station", "Bar ··", 6));
    // Neither table has Cyrillic, so each letter of the sample turns into one `?`, while the
    // spaces and the slash stay.
    EXPECT_EQ(lines[7], "? ? ? ? / ???????? ???????");
  }

  // Mongolian bytes from 0x80 to 0xBF other than its six letters show as "·" too.
  s.codepage = Codepage::Mongolian;
  s.collection_name = "«Бар» №2";
  EXPECT_EQ(preview_ticket(s).at(2), row("Station", "·Бар· ·2", 8));

  // A raster station previews its text ticket all the same.
  s.raster = true;
  EXPECT_EQ(preview_ticket(s).at(0), "Zarvo test print");
}

// ---- Probe and test prints on loopback printers ----

TEST(PrinterCommandsProbe, StatusOfSocketSpoolerAndBuiltinEndpoints) {
  zarvo_test::LoopbackPrinter printer;
  // The two calls set the answers to status requests 2 and 4. 0x12 raises no flag; 0x1e differs
  // from it in bits 2 and 3, and of the three flags only paper_low turns true.
  printer.answer_status(2, 0x12);
  printer.answer_status(4, 0x1e);  // paper low
  auto status = probe_printer(printer.endpoint());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(json_of(*status), R"({"online":true,"paper_out":false,"paper_low":true,"cover_open":false})");

  // The spooler says nothing about its printer, and no tool runs for it.
  zarvo_test::TempDir empty;
  // With PATH pointing at an empty folder a tool could not be found, so a good result shows that
  // none was needed.
  zarvo_test::ScopedEnv path("PATH", empty.path().string());
  auto spooled = probe_printer(models::Endpoint::spooler("Kitchen"));
  ASSERT_TRUE(spooled) << spooled.error();
  EXPECT_EQ(json_of(*spooled), R"({"online":null,"paper_out":null,"paper_low":null,"cover_open":null})");

  EXPECT_EQ(
      probe_printer(models::Endpoint::builtin()).error(),
      "configuration error: this device has no built-in printer. Sunmi tablets print on their own printer; "
      "on a PC, configure the printer by address and port instead.");
}

// It took the connection, so it is on line; of its paper and cover it says nothing.
TEST(PrinterCommandsProbe, SilentPrinterIsOnlineWithNothingElseKnown) {
  zarvo_test::LoopbackPrinter printer;
  printer.set_behaviour(zarvo_test::LoopbackPrinter::Behaviour::Silent);
  auto status = probe_printer(printer.endpoint());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(json_of(*status), R"({"online":true,"paper_out":null,"paper_low":null,"cover_open":null})");
}

TEST(PrinterCommandsProbe, UnreachablePrinterFails) {
  auto status = probe_printer(models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), ::testing::HasSubstr("Connection refused (os error 111)"));
}

TEST(PrinterCommandsTestPrints, EveryPageArrivesByteForByteAndIsLoggedAsATest) {
  zarvo_test::LoopbackPrinter printer;
  const auto ep = printer.endpoint();
  auto s = station(ep);
  s.paper_width = models::PaperWidth::Mm58;

  // job and station are the expected log fields, and station is empty for the pages that are sent
  // to a bare endpoint. print captures by reference, so ep and s have to outlive the table.
  struct Case {
    std::string_view job;
    std::string_view station;
    std::function<Result<void>()> print;
    std::vector<std::uint8_t> expected;
  };
  // The expected bytes come from the selftest builders, so the loop checks that delivery leaves
  // them unchanged, not that the pages themselves are right.
  const std::vector<Case> cases = {
      {"test-ticket", "kitchen-1", [&] { return print_test_ticket(s, unused_last); },
       printers::selftest::test_ticket(s)},
      {"codepage-test", "", [&] { return print_codepage_test(ep, models::PaperWidth::Mm80, unused_last); },
       printers::selftest::codepage_test(models::PaperWidth::Mm80)},
      {"codepage-sweep", "", [&] { return print_codepage_sweep(ep, models::PaperWidth::Mm58, unused_last); },
       printers::selftest::codepage_sweep(models::PaperWidth::Mm58, 0, 55)},
      {"raster-command-test", "",
       [&] {
         return print_raster_command_test(ep, models::PaperWidth::Mm80, models::Dpi::D180, unused_last);
       },
       printers::selftest::raster_command_test(models::PaperWidth::Mm80, models::Dpi::D180).value()},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    // A new capture for each page keeps its counts to that page, while the printer's tickets pile
    // up over the loop: ++n waits for the page just sent, and back() is then that page.
    logs::Capture cap;
    auto r = c.print();
    ASSERT_TRUE(r) << c.job << ": " << r.error();
    ASSERT_TRUE(printer.wait_for_tickets(++n)) << c.job;
    EXPECT_EQ(printer.tickets().back(), as_text(c.expected)) << c.job;
    const auto sending = cap.find("ticket sending");
    ASSERT_EQ(sending.size(), 1u) << c.job;
    EXPECT_EQ(sending[0].target, "zarvo_core::ticket");
    EXPECT_EQ(sending[0].field("kind"), "test");
    EXPECT_EQ(sending[0].field("job"), c.job);
    EXPECT_EQ(sending[0].field("order"), "");
    EXPECT_EQ(sending[0].field("station"), c.station);
    EXPECT_EQ(cap.count("ticket accepted"), 1u) << c.job;
  }

  // The sweep holds every table number from 0 to 55, each selected with ESC t.
  const auto sweep = printer.tickets()[2];
  // Adding a char, not a C string, keeps table 0 as a real NUL byte in the search text. Table 56
  // must be missing, which fixes 55 as the last one.
  for (int t : {0, 17, 55}) EXPECT_NE(sweep.find(std::string("\x1bt") + char(t)), std::string::npos) << t;
  EXPECT_EQ(sweep.find(std::string("\x1bt") + char(56)), std::string::npos);
}

TEST(PrinterCommandsTestPrints, RasterStationGetsItsPictureTestPage) {
  zarvo_test::LoopbackPrinter printer;
  auto s = station(printer.endpoint());
  s.raster = true;
  s.raster_command = models::RasterCommand::EscStar;
  ASSERT_TRUE(print_test_ticket(s, unused_last));
  ASSERT_TRUE(printer.wait_for_tickets(1));
  const auto bytes = printer.tickets().at(0);
  // The picture is decoded from the bytes sent; esc_star shows that the station's raster_command
  // was followed, and the count of black dots shows that the page is not blank without tying the
  // test to exact glyph shapes.
  auto decoded = zarvo_test::decode_escpos(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->images.size(), 1u);
  EXPECT_TRUE(decoded->images[0].esc_star);
  EXPECT_GT(decoded->images[0].bitmap.black(), 1000u);
}

// Runs `body` on a thread of its own mount namespace where /usr/share/fonts is an empty folder, so
// no system font can be found. The reason when the namespace cannot be made (no privilege).
std::string without_system_fonts(const std::function<void()>& body) {
  std::string why;
  std::thread t([&] {
    // unshare moves only the calling thread, which is why this is not done on the test's own
    // thread. The private remount has to come between the two other steps: without it the tmpfs
    // mount could spread back to the host's namespace where mounts are shared. The chain stops at
    // the first failure, so errno belongs to that step.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/usr/share/fonts", "tmpfs", 0, nullptr) != 0) {
      why = "cannot hide the system fonts: " + error::os_error_text(errno);
      return;
    }
    body();
  });
  t.join();
  return why;
}

TEST(PrinterCommandsTestPrints, RasterPagesWithoutAFontFailWithTheBuildersText) {
  zarvo_test::LoopbackPrinter printer;
  auto s = station(printer.endpoint());
  s.raster = true;
  Result<void> ticket, command_test;
  auto why = without_system_fonts([&] {
    ticket = print_test_ticket(s, unused_last);
    command_test = print_raster_command_test(printer.endpoint(), models::PaperWidth::Mm80, models::Dpi::D203,
                                             unused_last);
  });
  if (!why.empty()) {
    // Lack of privilege skips the test on an ordinary machine but fails it where ZARVO_CI is set,
    // so the check cannot drop out there unnoticed.
    if (::getenv("ZARVO_CI")) FAIL() << why;
    GTEST_SKIP() << why;
  }
  ASSERT_FALSE(ticket);
  EXPECT_THAT(ticket.error(), HasSubstr("DejaVuSans.ttf")) << ticket.error();
  ASSERT_FALSE(command_test);
  // Both pages fail with the same text, and the printer saw no connection, so the page is built
  // before anything is opened.
  EXPECT_EQ(command_test.error(), ticket.error());
  EXPECT_EQ(printer.accepted(), 0u);  // nothing was sent
}

TEST(PrinterCommandsTestPrints, FailuresAreReportedAndNothingIsLeftBehind) {
  zarvo_test::TempDir data;
  zarvo_test::ScopedEnv home("XDG_CONFIG_HOME", data.path().string());
  logs::Capture cap;
  auto refused = print_codepage_test(models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()),
                                     models::PaperWidth::Mm80, unused_last);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("Connection refused (os error 111)"));
  EXPECT_EQ(cap.count("ticket send failed"), 1u);

  EXPECT_EQ(
      print_test_ticket(station(models::Endpoint::builtin()), unused_last).error(),
      "configuration error: this device has no built-in printer. Sunmi tablets print on their own printer; "
      "on a PC, configure the printer by address and port instead.");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "zarvo"));
}

// ---- Print queues of a real scheduler ----

class PrinterCommandsCups : public zarvo_test::CupsSuite {};

TEST_F(PrinterCommandsCups, QueuesAreListedVirtualOnesLeftOutOfDetection) {
  zarvo_test::LoopbackPrinter kitchen;
  ASSERT_EQ(server_->add_raw_queue("Kitchen", kitchen.port()), "");
  ASSERT_EQ(server_->add_raw_queue("Save_as_PDF", zarvo_test::closed_port(), true), "");
  ASSERT_EQ(server_->add_raw_queue("Bar", kitchen.port()), "");

  auto listed = list_spooler_printers();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAre("Bar", "Kitchen", "Save_as_PDF"));

  // Keep the test off the host's network: the scan runs where there is none.
  DetectedPrinters found;
  const auto why = in_private_network([&] { found = detect_printers(); });
  ZARVO_REQUIRE_NETNS(why);
  // The scheduler's order is not assumed: the expected list is filtered from the listing itself,
  // so detection has to keep that same order.
  std::vector<std::string> expected;
  for (const auto& q : *listed)
    if (q != "Save_as_PDF") expected.push_back(q);
  EXPECT_EQ(found.queues, expected);  // the listing's order, the PDF writer left out

  // A test page through the queue arrives unfiltered.
  auto s = station(models::Endpoint::spooler("Kitchen"));
  ASSERT_TRUE(print_test_ticket(s, unused_last));
  ASSERT_TRUE(kitchen.wait_for_tickets(1, 20s));
  EXPECT_EQ(kitchen.tickets().at(0), as_text(printers::selftest::test_ticket(s)));
}

TEST(PrinterCommandsNoCups, WithoutTheToolsThereAreNoQueues) {
  zarvo_test::TempDir empty;
  zarvo_test::ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(list_spooler_printers(), std::vector<std::string>{});
  DetectedPrinters found;
  const auto why = in_private_network([&] { found = detect_printers(); });
  ZARVO_REQUIRE_NETNS(why);
  EXPECT_THAT(found.queues, IsEmpty());
  EXPECT_FALSE(found.builtin);
}

// ---- Network scans, only inside network namespaces of the test's own ----

TEST(PrinterCommandsScan, WithoutANetworkScanFailsAndDetectionGoesOn) {
  // Starts as a success with an empty list, so the error seen below can only come from
  // scan_network.
  Result<std::vector<discovery::DiscoveredPrinter>> scanned = std::vector<discovery::DiscoveredPrinter>{};
  DetectedPrinters detected;
  logs::Capture cap;
  auto why = in_private_network([&] {
    ip({"link", "set", "lo", "up"});
    scanned = scan_network();
    detected = detect_printers();
  });
  ZARVO_REQUIRE_NETNS(why);
  EXPECT_EQ(scanned.error(), "configuration error: no local IPv4 address found");
  EXPECT_THAT(detected.network, IsEmpty());
  const auto warned = cap.find("network printer scan failed during detection");
  // scan_network hands its error to the caller, while detect_printers turns the same error into
  // one warning and goes on with an empty network list.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logs::Level::Warn);
  EXPECT_EQ(warned[0].target, "zarvo_pos_lib");
  EXPECT_EQ(warned[0].field("error"), "configuration error: no local IPv4 address found");
}

// A printer on an address of the namespace: it answers every status request "ready" and drops
// the connection when the asker does, one connection after the other, as a probe makes them.
class NamespacePrinter {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns; it waits in the backlog until accept4 takes it.
  NamespacePrinter(const std::string& address, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen on " + address);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // shut down
        std::uint8_t req[3];
        // MSG_WAITALL collects a whole three-byte request even if it arrives in pieces. Anything
        // short of three means the client closed or the read failed, and the outer loop goes on to
        // the next connection. Requests that do not begin with 0x10 get no answer.
        while (::recv(c, req, sizeof req, MSG_WAITALL) == 3)
          if (req[0] == 0x10) {
            const std::uint8_t ready = 0x12;
            (void)!::send(c, &ready, 1, MSG_NOSIGNAL);
          }
        ::close(c);
      }
    });
  }
  ~NamespacePrinter() {
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown makes the blocked accept4 fail, which ends the thread. Closing comes after the
    // join, so the descriptor's number cannot be reused while the thread still works with it. A
    // client that keeps its connection open would hold up the join, since recv waits for it.
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

TEST(PrinterCommandsScan, ScanAndDetectionFindThePrinterOfTheOwnNetwork) {
  Result<std::vector<discovery::DiscoveredPrinter>> scanned = std::vector<discovery::DiscoveredPrinter>{};
  DetectedPrinters detected;
  auto why = in_private_network([&] {
    ip({"link", "set", "lo", "up"});
    ip({"link", "add", "zs0", "type", "veth", "peer", "name", "zs1"});
    ip({"addr", "add", "10.77.0.20/24", "dev", "zs0"});
    ip({"link", "set", "zs0", "up"});
    ip({"link", "set", "zs1", "up"});
    ip({"route", "add", "default", "via", "10.77.0.1"});
    // On lo the address belongs to the namespace itself, so connections to it are answered locally
    // and never cross the veth; /32 adds that one address and no second network.
    ip({"addr", "add", "10.77.0.50/32", "dev", "lo"});
    // A fatal failure inside ip only leaves ip, so it has to be checked here before going on.
    if (::testing::Test::HasFatalFailure()) return;
    NamespacePrinter printer("10.77.0.50", 9100);
    scanned = scan_network();
    detected = detect_printers();
  });
  ZARVO_REQUIRE_NETNS(why);
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->size(), 1u);
  EXPECT_EQ((*scanned)[0].address.text(), "10.77.0.50:9100");
  EXPECT_EQ((*scanned)[0].status.online, true);
  ASSERT_EQ(detected.network.size(), 1u);
  EXPECT_EQ(detected.network[0].address.text(), "10.77.0.50:9100");
  EXPECT_FALSE(detected.builtin);
  EXPECT_THAT(json_of(detected), ::testing::StartsWith(R"({"queues":[)"));
  EXPECT_THAT(json_of(detected), ::testing::HasSubstr(R"(],"network":[{"address":"10.77.0.50:9100",)"));
  EXPECT_THAT(json_of(detected), ::testing::EndsWith(R"(}],"builtin":false})"));
}

}  // namespace
}  // namespace zarvo_pos::printer_commands
