// The printer set-up commands as the agent window calls them: arguments, modes and replies
// through the dispatcher on the headless shell. What the bodies do is tested in
// printer_commands_test; here, what the page sends and gets back.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/handlers.hpp"
#include "json/read.hpp"
#include "models/printer.hpp"
#include "printers/selftest.hpp"
#include "support/command_harness.hpp"
#include "support/loopback_printer.hpp"
#include "support/netns.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace zarvo_core;
using ::testing::HasSubstr;
using zarvo_pos_test::CommandHarness;

std::string socket_endpoint(const zarvo_test::LoopbackPrinter& p) {
  return fmt::format(R"({{"kind":"socket","host":"127.0.0.1","port":{}}})", p.port());
}

TEST(PrintingCommands, FixedAnswers) {
  CommandHarness h;
  EXPECT_EQ(h.ok("has_builtin_printer"), "false");
  EXPECT_EQ(h.ok("codepages"),
            R"j([["mongolian","CP1251-MN (Mongolian)"],["pc866","PC866 (Russian)"],["pc437","PC437 (US)"],)j"
            R"j(["pc850","PC850 (Western)"]])j");
  zarvo_test::TempDir empty;
  // With only an empty folder on PATH, no program can be found by name; the answer must then be an
  // empty list and not an error. Declared after the folder, this object is destroyed before it.
  zarvo_test::ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(h.ok("list_spooler_printers"), "[]");
}

TEST(PrintingCommands, ArgumentsAreReadByTheirOwnReaders) {
  CommandHarness h;
  zarvo_test::LoopbackPrinter printer;
  const std::string ep = socket_endpoint(printer);
  struct Case {
    std::string command, args, error;
  };
  // Each row has one fault, with the arguments before it valid, so the error must name that
  // argument: the dpi row passes a good endpoint and a paperWidth of `80` first. The two `printer`
  // rows stop after the colon because only the start of the text is compared.
  const Case cases[] = {
      {"probe_printer", "{}", "command `probe_printer`: missing required argument `endpoint`"},
      {"print_codepage_test", "{\"endpoint\":" + ep + "}",
       "command `print_codepage_test`: missing required argument `paperWidth`"},
      {"print_codepage_sweep", "{\"endpoint\":" + ep + R"(,"paperWidth":"72"})",
       "command `print_codepage_sweep`: invalid argument `paperWidth`: unknown variant `72`, expected `58` "
       "or `80`"},
      {"print_raster_command_test", "{\"endpoint\":" + ep + R"(,"paperWidth":"80","dpi":"300"})",
       "command `print_raster_command_test`: invalid argument `dpi`: unknown variant `300`, expected `180` "
       "or `203`"},
      {"print_test_ticket", R"({"printer":{}})", "command `print_test_ticket`: invalid argument `printer`: "},
      {"preview_ticket", R"({"printer":null})", "command `preview_ticket`: invalid argument `printer`: "},
  };
  for (const auto& c : cases)
    EXPECT_THAT(h.error(c.command, c.args), ::testing::StartsWith(c.error)) << c.args;
  EXPECT_EQ(printer.accepted(), 0u);  // nothing ran
}

TEST(PrintingCommands, ProbeAndTestPrintsReachTheirPrinter) {
  CommandHarness h;
  zarvo_test::LoopbackPrinter printer;
  // Both answers must be in place before the probe, which asks for them during the call. With 0x12
  // to each, the reply is online with the three trouble flags false.
  printer.answer_status(2, 0x12);
  printer.answer_status(4, 0x12);
  const std::string ep = socket_endpoint(printer);
  EXPECT_EQ(h.ok("probe_printer", "{\"endpoint\":" + ep + "}"),
            R"({"online":true,"paper_out":false,"paper_low":false,"cover_open":false})");
  // A spooler endpoint gives null in all four fields, not false: an unknown state stays distinct
  // from a good or a bad one.
  EXPECT_EQ(h.ok("probe_printer", R"({"endpoint":{"kind":"spooler","name":"Kitchen"}})"),
            R"({"online":null,"paper_out":null,"paper_low":null,"cover_open":null})");
  EXPECT_THAT(h.error("probe_printer", R"({"endpoint":{"kind":"builtin"}})"),
              HasSubstr("this device has no built-in printer"));

  EXPECT_EQ(h.ok("print_codepage_test", "{\"endpoint\":" + ep + R"(,"paperWidth":"58"})"), "null");
  // The wait has to end the test on failure, since back() on an empty list is undefined.
  ASSERT_TRUE(printer.wait_for_tickets(1));
  const auto page = printers::selftest::codepage_test(models::PaperWidth::Mm58);
  EXPECT_EQ(printer.tickets().back(), std::string(page.begin(), page.end()));

  // No configuration is saved in this test: the whole station travels in the argument, written by
  // the model's own JSON writer.
  models::PrinterConfig bar;
  bar.id = "bar";
  bar.collection_name = "Bar";
  bar.endpoint = printer.endpoint();
  bar.codepage = escpos::codepage::Codepage::Pc866;
  bar.paper_width = models::PaperWidth::Mm58;
  const std::string station = json::to_string(bar);
  EXPECT_EQ(h.ok("print_test_ticket", "{\"printer\":" + station + "}"), "null");
  // The count is cumulative: the code page test was ticket one, so this is ticket two and back()
  // reads it.
  ASSERT_TRUE(printer.wait_for_tickets(2));
  EXPECT_THAT(printer.tickets().back(), HasSubstr("Zarvo test print"));

  const auto preview = h.ok("preview_ticket", "{\"printer\":" + station + "}");
  EXPECT_THAT(preview, ::testing::StartsWith(R"(["Zarvo test print","--)"));
  // Pc866 lacks some Cyrillic letters used in Mongolian, and the preview shows `?` where the paper
  // would: `Өндөгтэй` reads `?нд?гтэй`.
  EXPECT_THAT(preview, HasSubstr(R"(,"? ? ? ? / ?нд?гтэй хуушуур"])"));

  // A failed send settles the call with the transport's text.
  const std::string refused =
      fmt::format(R"({{"endpoint":{{"kind":"socket","host":"127.0.0.1","port":{}}},"paperWidth":"80"}})",
                  zarvo_test::closed_port());
  // 111 is ECONNREFUSED on Linux, so the expected text holds on that platform.
  EXPECT_THAT(h.error("print_codepage_sweep", refused), HasSubstr("Connection refused (os error 111)"));
}

TEST(PrintingCommands, ScanAndDetectionInAPrivateNetwork) {
  // The harness is made inside the namespace, so the threads its commands run on are there too.
  std::string scan_error, detected;
  // The lambda only stores results; they are compared after the reason in `why` has been dealt
  // with, because empty strings would otherwise look like wrong answers.
  auto why = zarvo_test::in_private_network([&] {
    // Loopback starts down in a new network namespace. Once up, it is the only interface, so there
    // is no address a scan could start from.
    zarvo_test::ip({"link", "set", "lo", "up"});
    CommandHarness h;
    scan_error = h.error("scan_network");
    zarvo_test::TempDir empty;
    zarvo_test::ScopedEnv path("PATH", empty.path().string());
    detected = h.ok("detect_printers");
  });
  ZARVO_REQUIRE_NETNS(why);
  EXPECT_EQ(scan_error, "configuration error: no local IPv4 address found");
  // The same lack of an address that fails scan_network leaves detect_printers with an empty
  // `network` list and a normal reply.
  EXPECT_EQ(detected, R"({"queues":[],"network":[],"builtin":false})");
}

}  // namespace
