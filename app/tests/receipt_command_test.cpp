// The receipt command's own steps: choosing the station, rendering and sending at once to a
// loopback printer, and the event that reports the outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/read.hpp"
#include "logs/capture.hpp"
#include "printers/receipt.hpp"
#include "printers/route.hpp"
#include "support/builders.hpp"
#include "support/loopback_printer.hpp"
#include "support/raster_decode.hpp"
#include "support/sandbox.hpp"
#include "till/receipt.hpp"

namespace zarvo_pos::receipt_command {
namespace {

using namespace zarvo_core;
using ::testing::HasSubstr;
using zarvo_test::station;

// Runs the receipt steps by direct calls, without the dispatcher. choose_station picks a station
// by name or default; plan turns a request and the stations into a job; print renders that job and
// sends it; outcome_event turns the job and print's result into the event. print takes the same
// request that plan was given, so the two must be kept together. What a LoopbackPrinter records is
// compared with the renderer's own output, and refusals are checked by its count of connections.
transport::LastDelivery unused_last;  // the update gate's concern, not these tests'

// Stations are tried in list order and either a name or an id matches: `Kitchen` is the name of
// `bar` and the id of the next station, and `bar` wins by coming first.
TEST(ReceiptStation, NamedOrDefault) {
  const std::vector<models::PrinterConfig> stations{
      station("bar", "Kitchen", false),  // its name is a later station's id
      station("Kitchen", "Grill", true),
      station("cold", "", true),
      station("hot", "Hot", true),
  };
  struct Case {
    std::optional<std::string> name;
    // Ids and error texts share this field, so a row that should fail cannot pass by finding some
    // station.
    std::string chosen;  // id, or the error text
  };
  const Case cases[] = {
      {"Kitchen", "bar"},                      // the earlier station by list order, inactive as it is
      {"Grill", "Kitchen"},                    // by name
      {"hot", "hot"},                          // by id
      {"", "cold"},                            // an empty text is a name like any other
      {"grill", "no station called `grill`"},  // exact case
      {std::nullopt, "Kitchen"},               // the default: the first active one here
  };
  for (const auto& c : cases) {
    auto r = choose_station(stations, c.name);
    EXPECT_EQ(r ? r->id : r.error(), c.chosen) << c.name.value_or("(none)");
  }

  // An empty name does not fall back to the default: with no station named so, it is an error even
  // though an active station exists.
  const std::vector<models::PrinterConfig> none_named_empty{station("a", "A", true)};
  EXPECT_EQ(choose_station(none_named_empty, "").error(), "no station called ``");
  const std::vector<models::PrinterConfig> all_inactive{station("a", "A", false), station("b", "B", false)};
  // Being inactive rules a station out as the default only; asked for by name, `B` is still found.
  EXPECT_EQ(choose_station(all_inactive, std::nullopt).error(), "no active station configured");
  EXPECT_EQ(choose_station(all_inactive, "B")->id, "b");
}

struct ReceiptFixture {
  models::Order order;
  printers::receipt::ReceiptConfig config;
  printers::receipt::ReceiptExtras extras;
};

// Parses the file anew on each call, so a test can change its order without touching another
// test's.
ReceiptFixture bench_receipt() {
  auto doc = json::parse(zarvo_test::read_file(zarvo_test::fixture("receipt/bench-receipt.json")));
  return {*models::Order::from_value(*doc->find("order")),
          *printers::receipt::ReceiptConfig::from_value(*doc->find("config")),
          *printers::receipt::ReceiptExtras::from_value(*doc->find("extras"))};
}

// Tickets are recorded as strings while the renderers give byte vectors; this brings both to one
// type for comparison.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ReceiptPrint, ReceiptArrivesAsRenderedAndReadsBack) {
  zarvo_test::LoopbackPrinter printer;
  auto s = station("front", "Касс", true, printer.endpoint());
  // Set on the station and passed again to the expected rendering below, so the bytes match only
  // if print uses the station's resolution.
  s.dpi = models::Dpi::D180;
  s.with_sound = true;
  const auto f = bench_receipt();
  Request request{f.order, f.config, f.extras, std::nullopt};

  logs::Capture cap;
  auto job = plan(request, std::vector{s}, true);  // the kitchen pause does not hold receipts
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->job_id, "ipc-bench");
  EXPECT_EQ(job->order_number, "000123");  // six characters: kept whole
  auto printed = print(*job, request, unused_last);
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(*printed, "Касс");
  ASSERT_TRUE(printer.wait_for_tickets(1));
  // Rendered independently of print with the same inputs, so anything added, lost or changed on
  // the way to the printer shows up as a difference.
  const auto expected =
      printers::receipt::render(f.order, f.config, f.extras, models::Dpi::D180, models::RasterCommand::GsV0);
  ASSERT_TRUE(expected);
  EXPECT_EQ(bytes_of(printer.tickets().at(0)), *expected);
  // Equal bytes prove only that print and the renderer agree; decoding them shows that they really
  // form a picture.
  auto decoded = zarvo_test::decode_escpos(bytes_of(printer.tickets().at(0)));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_FALSE(decoded->images.empty());
  // The width must be the canvas for 80 mm at 180 dpi, which catches a picture drawn for another
  // paper or resolution.
  EXPECT_EQ(decoded->images[0].bitmap.width,
            escpos::raster::canvas_width(models::PaperWidth::Mm80, models::Dpi::D180));

  const auto sending = cap.find("ticket sending");
  ASSERT_EQ(sending.size(), 1u);
  EXPECT_EQ(sending[0].field("kind"), "receipt");
  EXPECT_EQ(sending[0].field("job"), "ipc-bench");
  EXPECT_EQ(sending[0].field("order"), "000123");
  EXPECT_EQ(sending[0].field("station"), "front");

  // `withSound` is the station's setting carried through the job, and `target` is the station's
  // name, not its id.
  EXPECT_EQ(outcome_event(*job, printed).serialize(),
            R"({"kind":"printed","jobId":"ipc-bench","configId":"front","target":"Касс","attempts":1,)"
            R"("withSound":true,"orderNumber":"000123","summary":""})");
}

TEST(ReceiptPrint, WithoutSettingsAKitchenTicketOfEveryItem) {
  zarvo_test::LoopbackPrinter printer;
  auto s = station("grill", "Grill", false, printer.endpoint());
  // The station takes a collection that no item belongs to, yet the ticket must hold every item: a
  // receipt request does not filter by collection.
  s.collection_ids = {"nothing-in-this-order"};
  auto f = bench_receipt();
  f.order.number = "A1";
  // No receipt settings is what makes this a kitchen ticket. The station is inactive, so it has to
  // be named.
  Request request{f.order, std::nullopt, std::nullopt, "grill"};

  auto job = plan(request, std::vector{s}, false);
  ASSERT_TRUE(job);
  ASSERT_TRUE(print(*job, request, unused_last));
  ASSERT_TRUE(printer.wait_for_tickets(1));
  EXPECT_EQ(bytes_of(printer.tickets().at(0)), printers::render_for_station(f.order, s, f.order.items).bytes);

  // Paused kitchen: nothing is rendered or sent, and the alert says so.
  auto paused = plan(request, std::vector{s}, true);
  // plan succeeds even when paused and print does the refusing, so there is a job from which to
  // build the alert.
  auto refused = print(*paused, request, unused_last);
  EXPECT_EQ(refused.error(), "kitchen printing is paused");
  EXPECT_EQ(outcome_event(*paused, refused).serialize(),
            R"({"kind":"alert","configId":"grill","target":"Grill",)"
            R"("message":"receipt #A1 did not print: kitchen printing is paused"})");
  // Still the one connection from the first ticket.
  EXPECT_EQ(printer.accepted(), 1u);
}

TEST(ReceiptPrint, FailuresGiveTheBareTextAndTheAlertItsContext) {
  auto f = bench_receipt();
  f.order.number.reset();  // no number: nothing between "#" and the blank
  auto s = station("bar", "Bar", true, models::Endpoint::socket("127.0.0.1", zarvo_test::closed_port()));
  Request request{f.order, f.config, std::nullopt, std::nullopt};
  auto job = plan(request, std::vector{s}, false);
  ASSERT_TRUE(job);
  logs::Capture cap;
  auto r = print(*job, request, unused_last);
  ASSERT_FALSE(r);
  // The error returned by print holds the transport's text alone; outcome_event adds the words
  // about the receipt.
  EXPECT_THAT(r.error(), HasSubstr("Connection refused (os error 111)"));
  const auto alert = outcome_event(*job, r);
  // Checked first because get_if gives null for another kind of event, and the next line follows
  // the pointer.
  ASSERT_TRUE(alert.get_if<service::PrintEvent::Alert>());
  EXPECT_EQ(alert.get_if<service::PrintEvent::Alert>()->message, "receipt # did not print: " + r.error());
  EXPECT_EQ(cap.count("ticket send failed"), 1u);

  // A receipt the renderer refuses (a VAT code too long for any QR symbol) is never sent.
  printers::receipt::ReceiptExtras extras;
  // The largest QR symbol holds 7089 digits, so 8000 fit none.
  extras.vat_data = std::string(8000, '7');
  zarvo_test::LoopbackPrinter printer;
  // The station now points at a printer that does answer. A count of 0 connections then means that
  // nothing was sent, and not that sending failed.
  s.endpoint = printer.endpoint();
  Request bad{f.order, f.config, extras, std::nullopt};
  auto not_rendered = print(*plan(bad, std::vector{s}, false), bad, unused_last);
  ASSERT_FALSE(not_rendered);
  EXPECT_EQ(printer.accepted(), 0u);
}

TEST(ReceiptLog, RequestAndRefusal) {
  logs::Capture cap;
  models::Order order;
  // Longer than the number `000123`, which is kept whole: this one is logged as `42`.
  order.number = "2026120042";
  log_request({order, std::nullopt, std::nullopt, std::nullopt});
  log_request({order, std::nullopt, std::nullopt, "Bar"});
  // One call does both jobs: it logs the refusal and returns the text for the page.
  EXPECT_EQ(refuse_without_agent(), "The agent is not running.");
  const auto asked = cap.find("POS asked for a receipt");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].target, "zarvo_pos_lib");
  EXPECT_EQ(asked[0].field("order"), "42");
  EXPECT_EQ(asked[0].field("station"), "(default)");
  EXPECT_EQ(asked[1].field("station"), "Bar");
  const auto refused = cap.find("refused a receipt: the agent is not running");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, logs::Level::Warn);
  // The refusal names no order; that is in the request's own line, logged before it.
  EXPECT_TRUE(refused[0].fields.empty());
}

}  // namespace
}  // namespace zarvo_pos::receipt_command
