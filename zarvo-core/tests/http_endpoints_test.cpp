// The local print endpoints through a real socket, with prints arriving at a loopback printer.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "escpos/raster.hpp"
#include "http/endpoints.hpp"
#include "logs/capture.hpp"
#include "printers/receipt.hpp"
#include "printers/route.hpp"
#include "support/http_client.hpp"
#include "support/local_interface.hpp"

using namespace zarvo_core;
using namespace std::chrono_literals;
using zarvo_test::http_exchange;
using zarvo_test::http_request;
using zarvo_test::HttpResponse;
using zarvo_test::kitchen_station;
using zarvo_test::LocalInterface;

namespace {

// The items differ in category, food and drinks, so a test can tell routing by category from
// printing the whole order.
const std::string kOrder =
    R"({"id":"o-1","number":"2612210042","createdAt":"2026-12-21T12:00:00+08:00","items":[)"
    R"({"name":"Tea","quantity":2,"price":1500,"kitchen":true,"categories":["food"],"options":[]},)"
    R"({"name":"Cola","quantity":1,"price":2000,"kitchen":true,"categories":["drinks"],"options":[]}]})";

// Sends the body unchanged, so malformed JSON reaches the endpoint too. No Origin header is set,
// unlike in the test that passes one itself.
HttpResponse post(const LocalInterface& api, std::string_view path, std::string_view body) {
  return http_exchange(api.port(), http_request("POST", path, {{"Content-Type", "application/json"}}, body));
}

// Turns on the switch without which /print/raw answers 403.
http::HttpConfig raw_allowed() {
  auto c = zarvo_test::test_http_config();
  c.allow_raw = true;
  return c;
}

// Built from a range and not from a C string, so zero bytes inside a ticket survive the
// comparison.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(HealthEndpoint, ListsEveryStationInOrder) {
  LocalInterface empty(zarvo_test::test_http_config(), std::vector<models::PrinterConfig>{});
  EXPECT_EQ(http_exchange(empty.port(), http_request("GET", "/health")).body,
            R"({"ok":true,"queueDepth":0,"stations":[]})");

  zarvo_test::LoopbackPrinter printer;
  // An inactive station must still be listed, with active false, after the active one as
  // configured.
  auto off = kitchen_station("k2", printer.endpoint(), {"drinks", "desserts"});
  off.active = false;
  LocalInterface api(zarvo_test::test_http_config(),
                     std::vector{kitchen_station("k1", printer.endpoint()), off});
  // The root path gives the same kind of answer as /health.
  auto r = http_exchange(api.port(), http_request("GET", "/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      R"({"ok":true,"queueDepth":0,"stations":[{"id":"k1","name":"Kitchen k1","active":true,"categories":["food"]},)"
      R"({"id":"k2","name":"Kitchen k2","active":false,"categories":["drinks","desserts"]}]})");
}

// An unreadable job file is skipped and said on every health answer, not only on the first.
TEST(HealthEndpoint, EveryAnswerCountsTheQueueAndNamesAnUnreadableJob) {
  LocalInterface api(zarvo_test::test_http_config(), std::vector<models::PrinterConfig>{});
  // The file is put straight into the pending folder, past the queue's own writing, so the service
  // meets a job cut off after its first brace.
  zarvo_test::write_file(SpoolQueue::open(api.dir.path() / "spool")->pending_dir() / "broken.json", "{");
  logs::Capture cap;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(http_exchange(api.port(), http_request("GET", "/health")).body,
              R"({"ok":true,"queueDepth":0,"stations":[]})");
  }
  // Three requests must log three warnings, while the depth stays 0 because the broken file is not
  // counted.
  EXPECT_EQ(cap.find("unreadable spool entry, skipping").size(), 3u);
}

TEST(LogEndpoint, LevelsLengthAndErrors) {
  LocalInterface api;
  logs::Capture cap;
  // Only the exact lower-case names are matched here. "ERROR", "debug" and a missing level are all
  // accepted and logged as info.
  const std::vector<std::pair<std::string, logs::Level>> levels{
      {R"("level":"error",)", logs::Level::Error},
      {R"("level":"warn",)", logs::Level::Warn},
      {R"("level":"ERROR",)", logs::Level::Info},
      {R"("level":"debug",)", logs::Level::Info},
      {"", logs::Level::Info},
  };
  for (const auto& [level, expected] : levels) {
    cap.clear();
    // In this raw literal \n is a JSON escape, so the server decodes it to a real line break. The
    // search below uses that real break, which shows that the message reaches the log unchanged.
    auto r = post(api, "/log", "{" + level + R"("message":"line\nforged"})");
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.empty());
    auto events = cap.find("line\nforged");
    ASSERT_EQ(events.size(), 1u) << level;
    EXPECT_EQ(events[0].level, expected) << level;
    EXPECT_EQ(events[0].target, "zarvo_core::client");
    EXPECT_TRUE(events[0].fields.empty());
  }
  // 3,000 characters (two bytes each) are cut to their first 2,000 characters.
  cap.clear();
  std::string long_message;
  for (int i = 0; i < 3000; ++i) long_message += "ё";
  EXPECT_EQ(post(api, "/log", R"({"message":")" + long_message + R"("})").status, 204);
  auto events = cap.events();
  ASSERT_FALSE(events.empty());
  // substr counts bytes: 2,000 letters of two bytes are 4,000. A limit applied to bytes would have
  // kept only 1,000 letters.
  EXPECT_EQ(events.back().message, long_message.substr(0, 4000));

  // An empty body, a wrong outer type, a missing message and a message that is not a string are
  // all refused with the same prefix.
  for (const std::string body : {"", "[]", "{\"level\":\"info\"}", "{\"message\":1}", "\"text\""}) {
    auto r = post(api, "/log", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.body.starts_with(R"({"error":"invalid log entry: )")) << r.body;
  }
  // A repeated key is an error, so neither value silently wins. Column 16 is the opening quote of
  // the second key.
  EXPECT_EQ(post(api, "/log", R"({"message":"a","message":"b"})").body,
            R"({"error":"invalid log entry: duplicate field `message` at line 1 column 16"})");
}

TEST(OrderEndpoint, QueuesIntoThePrintServiceOnce) {
  LocalInterface api;
  logs::Capture cap;
  auto first = post(api, "/print", kOrder);
  EXPECT_EQ(first.status, 202);
  EXPECT_EQ(first.body, R"({"queued":1,"orderId":"o-1"})");
  // The 202 only says that the order was queued, so the ticket has to be waited for. The repeat
  // below also relies on it: the first print must have happened before the same order is posted
  // again.
  ASSERT_TRUE(api.printer.wait_for_tickets(1));
  EXPECT_NE(api.printer.tickets()[0].find("Tea"), std::string::npos);
  auto accepted = cap.find("order accepted over http");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].field("order"), "o-1");
  EXPECT_EQ(accepted[0].field("queued"), "1");

  // Already printed: still accepted, nothing queued.
  EXPECT_EQ(post(api, "/print", kOrder).body, R"({"queued":0,"orderId":"o-1"})");
  auto bad = post(api, "/print", R"({"createdAt":"x"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with(R"({"error":"invalid order: missing field `id`)")) << bad.body;
}

TEST(RawEndpoint, DisabledUnlessAllowed) {
  LocalInterface api;
  // The body that is not JSON gets the same 403 as the valid one, so the switch is tested before
  // the body is parsed.
  for (const std::string body : {"not json", R"({"data":"AQI=","station":"k1"})"}) {
    auto r =
        http_exchange(api.port(), http_request("POST", "/print/raw", {{"Origin", "http://localhost"}}, body));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"raw printing is disabled; enable allowRaw to use it"})");
    // Without this header a browser does not let a page of another origin read the answer.
    EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
  }
  EXPECT_TRUE(api.printer.tickets().empty());
}

TEST(RawEndpoint, DecodesAndSendsByteForByte) {
  zarvo_test::LoopbackPrinter printer;
  auto second = kitchen_station("k2", printer.endpoint());
  second.collection_name = "Bar";
  LocalInterface api(raw_allowed(), std::vector{kitchen_station("k1", printer.endpoint()), second});
  // The explicit length keeps the zero byte after "hello", where a C string would end. That byte,
  // FF and the line feed show that the data passes without any text conversion.
  const std::string payload("\x1b@hello\x00\xff\n\x1dV\x41\x00", 13);
  const std::string data = base64::encode(payload);

  // By id, by display name, with blanks and line breaks around the text.
  for (const std::string station : {"k1", "Bar"}) {
    // The blank before the data and the JSON-escaped line break after it must be dropped before
    // decoding.
    auto r = post(api, "/print/raw", R"({"data":" )" + data + R"(\r\n","station":")" + station + R"("})");
    EXPECT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.body, R"({"queued":1})");
  }
  ASSERT_TRUE(printer.wait_for_tickets(2));
  EXPECT_EQ(printer.tickets()[0], payload);
  EXPECT_EQ(printer.tickets()[1], payload);

  // "AQI" fails for its missing padding. Blanks alone count as no data, just like an empty text.
  // Station ids are matched by exact case, so K1 does not find k1.
  const std::vector<std::pair<std::string, std::string>> errors{
      {R"({"data":"AQI","station":"k1"})", "data is not valid base64: "},
      {R"({"data":"  ","station":"k1"})", "no data to print"},
      {R"({"data":"","station":"k1"})", "no data to print"},
      {R"({"data":"AQI=","station":"K1"})", "no station called `K1`"},
      {R"({"data":"AQI="})", "invalid request: missing field `station`"},
      {"[1,2", "invalid request: "},
  };
  for (const auto& [body, message] : errors) {
    auto r = post(api, "/print/raw", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_TRUE(r.body.starts_with(R"({"error":")" + message)) << r.body;
  }
  // Still the two tickets from above: no refused request sent anything to the printer.
  EXPECT_EQ(printer.tickets().size(), 2u);
}

TEST(RawEndpoint, AnUnreachablePrinterIsTheAnswer) {
  const auto port = zarvo_test::closed_port();
  LocalInterface api(raw_allowed(),
                     std::vector{kitchen_station("k1", models::Endpoint::socket("127.0.0.1", port))});
  // The printer is contacted while the request is open, so the connection error can be returned to
  // the caller instead of a 202.
  auto r = post(api, "/print/raw", R"({"data":"AQI=","station":"k1"})");
  EXPECT_EQ(r.status, 400);
  // The second literal needs the j delimiter because its text contains a closing bracket followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(r.body, R"({"error":"printer `127.0.0.1:)" + std::to_string(port) +
                        R"j(` is unreachable: Connection refused (os error 111)"})j");
  // Nothing was queued for later.
  EXPECT_EQ(api.service->queue_depth(), 0u);
}

TEST(ImageEndpoint, PrintsTheBitmapOnTheChosenStation) {
  zarvo_test::LoopbackPrinter printer;
  auto star = kitchen_station("k2", printer.endpoint(), {});
  // This station differs from k1 in its raster command and in taking receipts, so the bytes and
  // the name in the answer both show which one was chosen.
  star.raster_command = models::RasterCommand::EscStar;
  star.collection_name = "Counter";
  star.receives_receipts = true;
  LocalInterface api(zarvo_test::test_http_config(),
                     std::vector{kitchen_station("k1", printer.endpoint()), star});
  // A row of 16 dots takes 2 bytes, so 6 bytes make the 3 rows expected in the answers.
  const std::string data = base64::encode(std::string("\xf0\x0f\xaa\x55\xff\x00", 6));  // 16 dots, 3 rows
  logs::Capture cap;

  // No station named: the receipt station; no "cut": cut.
  auto r = post(api, "/print/image", R"({"data":")" + data + R"(","width":16})");
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, R"({"queued":1,"rows":3,"station":"Counter"})");
  auto r2 = post(api, "/print/image", R"({"data":")" + data + R"(","width":16,"cut":false,"station":"k1"})");
  EXPECT_EQ(r2.body, R"({"queued":1,"rows":3,"station":"Kitchen k1"})");
  ASSERT_TRUE(printer.wait_for_tickets(2));
  // The expected bytes come from the encoder itself, so this checks the options the endpoint
  // passes on, not the encoding. Counter gets the cut and ESC *; k1 below gets neither.
  EXPECT_EQ(printer.tickets()[0], bytes_text(escpos::raster::bitmap_to_escpos(data, 16, true, true)->first));
  EXPECT_EQ(printer.tickets()[1],
            bytes_text(escpos::raster::bitmap_to_escpos(data, 16, false, false)->first));
  ASSERT_EQ(cap.count("image printed over http"), 2u);
  EXPECT_EQ(cap.find("image printed over http")[0].field("station"), "Counter");
  EXPECT_EQ(cap.find("image printed over http")[0].field("rows"), "3");

  // Widths of 0 and 4097 are refused by range, but -1 already fails while the JSON is read, hence
  // its other prefix. At width 32 a row takes 4 bytes, and 6 is not a multiple of 4.
  const std::vector<std::pair<std::string, std::string>> errors{
      {R"({"data":")" + data + R"(","width":0})", "width 0 is not a usable dot width"},
      {R"({"data":")" + data + R"(","width":4097})", "width 4097 is not a usable dot width"},
      {R"({"data":")" + data + R"(","width":32})",
       "image data is 6 bytes, not a whole number of 4-byte rows"},
      {R"({"data":")" + data + R"(","width":16,"station":"nope"})", "no station called `nope`"},
      {R"({"data":")" + data + R"("})", "invalid image: missing field `width`"},
      {R"({"data":")" + data + R"(","width":-1})", "invalid image: "},
  };
  for (const auto& [body, message] : errors) {
    auto e = post(api, "/print/image", body);
    EXPECT_EQ(e.status, 400) << body;
    EXPECT_TRUE(e.body.starts_with(R"({"error":")" + message)) << e.body;
  }
  EXPECT_EQ(printer.tickets().size(), 2u);
}

TEST(ReceiptEndpoint, KitchenTicketsAndReceipts) {
  zarvo_test::LoopbackPrinter printer;
  // The category matches neither item, so routing by category would leave this station nothing to
  // print.
  auto station = kitchen_station("k1", printer.endpoint(), {"none-of-these"});
  LocalInterface api(zarvo_test::test_http_config(), std::vector{station});
  logs::Capture cap;

  // A kitchen ticket holds every item, whatever the station's categories.
  auto r = post(api, "/print/receipt", R"({"order":)" + kOrder + "}");
  EXPECT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(r.body, R"({"queued":1,"station":"Kitchen k1"})");
  ASSERT_TRUE(printer.wait_for_tickets(1));
  const auto order = *models::Order::deserialize(kOrder);
  // Rendering order.items directly gives the ticket with both Tea and Cola, and the endpoint must
  // match it byte for byte.
  EXPECT_EQ(printer.tickets()[0],
            bytes_text(printers::render_for_station(order, station, order.items).bytes));
  EXPECT_NE(printer.tickets()[0].find("Cola"), std::string::npos);
  auto printed = cap.find("receipt printed over http");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].field("order"), "o-1");
  EXPECT_EQ(printed[0].field("station"), "Kitchen k1");
  auto sending = cap.find("ticket sending");
  ASSERT_FALSE(sending.empty());

  // While the kitchen is paused only receipts print.
  api.service->set_kitchen_paused(true);
  // The same order printed a moment ago, so the refusal comes from the pause alone. It is returned
  // to the caller and also logged.
  auto paused = post(api, "/print/receipt", R"({"order":)" + kOrder + R"(,"station":"k1"})");
  EXPECT_EQ(paused.status, 400);
  EXPECT_EQ(paused.body, R"({"error":"kitchen printing is paused"})");
  ASSERT_EQ(cap.count("receipt over http did not print"), 1u);
  EXPECT_EQ(cap.find("receipt over http did not print")[0].field("error"), "kitchen printing is paused");

  // Here the config object makes the request a receipt, so it prints although the kitchen is still
  // paused. The size may be sent as the string "80", and null extras count as none.
  auto receipt =
      post(api, "/print/receipt", R"({"order":)" + kOrder + R"(,"config":{"size":"80"},"extras":null})");
  EXPECT_EQ(receipt.status, 202) << receipt.body;
  ASSERT_TRUE(printer.wait_for_tickets(2));
  printers::receipt::ReceiptConfig config;
  config.size = 80;
  // The receipt must be rendered with the station's own dpi and raster command, since the request
  // carries neither.
  EXPECT_EQ(printer.tickets()[1],
            bytes_text(*printers::receipt::render(order, config, {}, station.dpi, station.raster_command)));
}

TEST(ReceiptEndpoint, RejectedPayloadsAndMissingStations) {
  zarvo_test::LoopbackPrinter printer;
  auto off = kitchen_station("k1", printer.endpoint());
  off.active = false;
  LocalInterface api(zarvo_test::test_http_config(), std::vector{off});
  logs::Capture cap;

  // The body is 2,009 bytes long, more than the 1,200 that the log entry keeps.
  const std::string junk = "not json " + std::string(2000, 'j');
  auto r = post(api, "/print/receipt", junk);
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with(R"({"error":"invalid receipt: )")) << r.body;
  auto rejected = cap.find("receipt payload rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].field("body"), junk.substr(0, 1200));

  // Every station inactive: nothing to default to, but a named inactive station prints.
  auto none = post(api, "/print/receipt", R"({"order":)" + kOrder + "}");
  EXPECT_EQ(none.body, R"({"error":"no active station configured"})");
  // The station is named by its display name here, not by its id k1.
  auto named = post(api, "/print/receipt", R"({"order":)" + kOrder + R"(,"station":"Kitchen k1"})");
  EXPECT_EQ(named.status, 202) << named.body;
  EXPECT_TRUE(printer.wait_for_tickets(1));
  // "/w==" is the single byte FF, one valid row of 8 dots, so the missing active station is the
  // only reason to refuse it.
  auto image = post(api, "/print/image", R"({"data":"/w==","width":8})");
  EXPECT_EQ(image.body, R"({"error":"no active station configured"})");
}
