/*
 * Sends small tickets through transport::deliver, over a real socket to a loopback printer and
 * over a scripted transport, then checks the returned outcome, the log records and the idle time.
 * A delivery logs one record before sending and another for acceptance or failure, so a
 * logs::Capture must exist before the call. Other tests cover opening without contact, the JSON
 * forms and the built-in printer. That printer's slot belongs to the whole process, so the refusal
 * test has to run before the one that fills it.
 */
#include "transport/transport.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "json/read.hpp"
#include "logs/capture.hpp"
#include "support/loopback_printer.hpp"
#include "transport/builtin.hpp"

namespace {

using namespace zarvo_core;
using namespace std::chrono_literals;
using logs::Level;
using models::Endpoint;
using transport::DeliveryContext;

// A transport that answers as it is told, for the outcomes no loopback printer can give.
class Scripted final : public transport::Transport {
 public:
  // The outcome is fixed here and handed back by each send. The target is what the log shows as
  // the printer, whatever endpoint a test passes to deliver.
  explicit Scripted(std::expected<void, PrintError> outcome, std::string target = "Kitchen")
      : outcome_(std::move(outcome)), target_(std::move(target)) {}
  std::string target() const override { return target_; }
  // Counts the bytes before answering, so sent grows even when the answer is an error. The outcome
  // is copied out, not moved, so later calls get the same one.
  std::expected<void, PrintError> send(transport::Bytes bytes) override {
    sent += bytes.size();
    return outcome_;
  }
  std::expected<transport::PrinterStatus, PrintError> status() override { return transport::PrinterStatus{}; }
  std::size_t sent = 0;

 private:
  std::expected<void, PrintError> outcome_;
  std::string target_;
};

const DeliveryContext kContext{"kitchen", "000000000007-grill-o1", "42", "grill"};
// Shared by several tests, so what it holds depends on which of them ran before.
transport::LastDelivery unused_last;  // for the deliveries whose time these tests do not read

// Keeps the logged order, so a comparison checks the sequence of fields as well as their values.
std::vector<std::pair<std::string, std::string>> fields_of(const logs::Event& e) { return e.fields; }

TEST(Transport, IdleForIsNoneBeforeTheFirstDelivery) {
  transport::LastDelivery last;
  EXPECT_EQ(last.idle_for(), std::nullopt);
  Scripted failing(std::unexpected(PrintError::unreachable("Kitchen", error::IoError::timed_out())));
  ASSERT_FALSE(transport::deliver(failing, Endpoint::spooler("Kitchen"), kContext,
                                  std::vector<std::uint8_t>(3), last));
  // A failed attempt is activity too.
  auto idle = last.idle_for();
  ASSERT_TRUE(idle);
  // The bounds are loose because the idle time may round down to 0 and a slow machine must not
  // fail the test.
  EXPECT_GE(idle->count(), 0);
  EXPECT_LT(*idle, 60s);
}

TEST(Transport, DeliverOverSocketLogsTheAttemptAndTheAcceptance) {
  zarvo_test::LoopbackPrinter printer;
  auto t = transport::open(printer.endpoint());
  ASSERT_TRUE(t);
  logs::Capture cap;
  const std::vector<std::uint8_t> bytes{0x1b, 0x40, 'h', 'i', '\n'};
  ASSERT_TRUE(transport::deliver(**t, printer.endpoint(), kContext, bytes, unused_last));
  // Acceptance means the bytes were handed to the socket, not that the printer has read them, so
  // the ticket must be waited for before it is looked at.
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_EQ(printer.tickets()[0], "\x1b@hi\n");

  const std::string target = "127.0.0.1:" + std::to_string(printer.port());
  auto sending = cap.find("ticket sending");
  ASSERT_EQ(sending.size(), 1u);
  EXPECT_EQ(sending[0].level, Level::Info);
  EXPECT_EQ(sending[0].target, "zarvo_core::ticket");
  EXPECT_EQ(fields_of(sending[0]), (std::vector<std::pair<std::string, std::string>>{{"kind", "kitchen"},
                                                                                     {"job", kContext.job},
                                                                                     {"order", "42"},
                                                                                     {"station", "grill"},
                                                                                     {"via", "socket"},
                                                                                     {"printer", target},
                                                                                     {"bytes", "5"}}));
  auto accepted = cap.find("ticket accepted");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].level, Level::Info);
  std::vector<std::string> names;
  for (const auto& [name, value] : accepted[0].fields) names.push_back(name);
  // The took_ms value varies from run to run, so this record is checked by field names and then by
  // its fixed values.
  EXPECT_EQ(names, (std::vector<std::string>{"kind", "job", "order", "station", "printer", "took_ms",
                                             "accepted_by"}));
  EXPECT_EQ(accepted[0].field("printer"), target);
  EXPECT_EQ(accepted[0].field("accepted_by"), "printer buffer");
  EXPECT_EQ(cap.count("ticket send failed"), 0u);
}

TEST(Transport, DeliverNamesWhatAcceptedTheBytesByEndpointKind) {
  struct Case {
    Endpoint endpoint;
    std::string via, accepted_by;
  };
  // The endpoint decides via and accepted_by, while the Scripted transport takes the bytes, so
  // none of these addresses is contacted.
  const Case cases[] = {{Endpoint::spooler("Kitchen"), "spooler", "os spooler"},
                        {Endpoint::socket("10.0.0.9", 9100), "socket", "printer buffer"},
                        {Endpoint::builtin(), "builtin", "device print service"}};
  for (const auto& c : cases) {
    // A new capture for each round makes at(0) below this round's record, not an earlier one.
    logs::Capture cap;
    Scripted ok{std::expected<void, PrintError>{}};
    ASSERT_TRUE(transport::deliver(ok, c.endpoint, kContext, std::vector<std::uint8_t>(9), unused_last));
    EXPECT_EQ(ok.sent, 9u);
    EXPECT_EQ(cap.find("ticket sending").at(0).field("via"), c.via);
    // The name comes from the transport's target(), so it is Kitchen even for the socket endpoint.
    EXPECT_EQ(cap.find("ticket sending").at(0).field("printer"), "Kitchen");
    EXPECT_EQ(cap.find("ticket accepted").at(0).field("accepted_by"), c.accepted_by);
  }
}

TEST(Transport, DeliverReturnsTheSendErrorUnchangedAndSaysWhetherToRetry) {
  struct Case {
    PrintError error;
    std::string retryable;
  };
  // What matters for a write is whether bytes already went out. A failure at byte 0 can be
  // retried, but after 100 bytes a second attempt could print the beginning of the ticket twice.
  // Spooler and configuration errors are not retryable either.
  const Case cases[] = {
      {PrintError::unreachable("Kitchen", error::IoError::from_errno(ECONNREFUSED)), "true"},
      {PrintError::printer_reported("Kitchen", "paper out"), "true"},
      {PrintError::write_failed("Kitchen", 0, error::IoError::from_errno(EPIPE)), "true"},
      {PrintError::write_failed("Kitchen", 100, error::IoError::from_errno(ECONNRESET)), "false"},
      {PrintError::spooler_failed("lp", "Kitchen", 1), "false"},
      {PrintError::config("bad"), "false"},
  };
  for (const auto& c : cases) {
    logs::Capture cap;
    Scripted t{std::unexpected(c.error)};
    auto r = transport::deliver(t, Endpoint::spooler("Kitchen"), kContext, std::vector<std::uint8_t>(1),
                                unused_last);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error.message());
    auto failed = cap.find("ticket send failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, Level::Warn);
    std::vector<std::string> names;
    for (const auto& [name, value] : failed[0].fields) names.push_back(name);
    // The retryable and error fields take the place of accepted_by; the six before them match the
    // accepted record.
    EXPECT_EQ(names, (std::vector<std::string>{"kind", "job", "order", "station", "printer", "took_ms",
                                               "retryable", "error"}));
    EXPECT_EQ(failed[0].field("retryable"), c.retryable);
    EXPECT_EQ(failed[0].field("error"), c.error.message());
    EXPECT_EQ(cap.count("ticket accepted"), 0u);
  }
}

TEST(Transport, RefusedPrinterIsARetryableFailure) {
  const auto port = zarvo_test::closed_port();
  auto ep = Endpoint::socket("127.0.0.1", port);
  auto t = transport::open(ep);
  // Opening succeeds although nothing listens on the port; the refusal comes from deliver.
  ASSERT_TRUE(t);
  logs::Capture cap;
  auto r = transport::deliver(**t, ep, kContext, std::vector<std::uint8_t>(4), unused_last);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().get_if<PrintError::Unreachable>());
  EXPECT_EQ(cap.find("ticket send failed").at(0).field("retryable"), "true");
}

TEST(Transport, OpeningDoesNoInputOrOutput) {
  // A host that cannot exist still opens; the failure comes with the first use.
  auto t = transport::open(Endpoint::socket("no-such-printer.invalid", 9100));
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->target(), "no-such-printer.invalid:9100");
  auto b = transport::open(Endpoint::builtin());
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)->target(), "built-in printer");
  service::SystemTransports factory;
  auto f = factory.open(Endpoint::socket("::1", 9100));
  ASSERT_TRUE(f);
  // An IPv6 address is joined to its port without brackets.
  EXPECT_EQ((*f)->target(), "::1:9100");
}

TEST(Transport, StatusAndIdentityJson) {
  // Unknown values are written as null rather than left out, so all four keys are present.
  EXPECT_EQ(json::to_string(transport::PrinterStatus{}),
            R"({"online":null,"paper_out":null,"paper_low":null,"cover_open":null})");
  // The values go in as online, paper_out, paper_low, cover_open. Neighbours differ, so two
  // swapped next to each other would show.
  EXPECT_EQ(
      json::to_string(transport::PrinterStatus{true, false, true, false}, json::Style::Pretty),
      "{\n  \"online\": true,\n  \"paper_out\": false,\n  \"paper_low\": true,\n  \"cover_open\": false\n}");
  EXPECT_EQ(json::to_string(transport::PrinterIdentity{"1.0", std::nullopt, "LP \"80\"", std::nullopt}),
            R"({"firmware":"1.0","maker":null,"model":"LP \"80\"","serial":null})");
}

TEST(Transport, BuiltinPrinterRefusesWhileNoneIsRegistered) {
  // Holds only while no printer is registered in this process. GoogleTest runs a suite's tests in
  // the order they are written unless told to shuffle, so this one must stay above the registering
  // test.
  EXPECT_FALSE(transport::builtin::is_available());
  transport::builtin::BuiltinTransport t;
  EXPECT_EQ(t.target(), "built-in printer");
  const std::string refusal =
      "configuration error: this device has no built-in printer. Sunmi tablets print on their own printer; "
      "on a PC, "
      "configure the printer by address and port instead.";
  auto sent = t.send(std::vector<std::uint8_t>(2));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().get_if<PrintError::Config>());
  EXPECT_EQ(sent.error().message(), refusal);
  EXPECT_FALSE(sent.error().retryable());
  ASSERT_FALSE(t.status());
  EXPECT_EQ(t.status().error().message(), refusal);
}

// Fills the process-wide slot, so it stays last in this file.
TEST(Transport, BuiltinPrinterForwardsToTheRegisteredOne) {
  auto device = std::make_unique<Scripted>(std::expected<void, PrintError>{}, "device printer");
  // Taken before the move, to read the byte count later. The pointer stays valid because the slot
  // owns the printer and refuses the second registration below, so nothing replaces it.
  auto* seen = device.get();
  ASSERT_TRUE(transport::builtin::register_printer(std::move(device)));
  EXPECT_TRUE(transport::builtin::is_available());
  EXPECT_FALSE(
      transport::builtin::register_printer(std::make_unique<Scripted>(std::expected<void, PrintError>{})));
  transport::builtin::BuiltinTransport t;
  EXPECT_EQ(t.target(), "device printer");
  EXPECT_TRUE(t.send(std::vector<std::uint8_t>(5)));
  EXPECT_EQ(seen->sent, 5u);
  EXPECT_TRUE(t.status());
}

}  // namespace
