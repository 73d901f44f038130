// Every record the agent writes reads back as itself, and writing it again gives the same bytes.
// Each record is filled with values other than its defaults, so every entry of its table (and
// every entry's own reader and writer) takes part.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/app_config.hpp"
#include "http_config/config.hpp"
#include "models/endpoint.hpp"
#include "models/order.hpp"
#include "models/printer.hpp"
#include "spool/queue.hpp"

namespace json = zarvo_core::json;
namespace models = zarvo_core::models;

namespace {

// The values are chosen to strain the writer: quotes and a line break need escaping, the name
// mixes in Cyrillic letters, and the quantity is negative.
models::OrderItem full_item() {
  models::OrderItem it;
  it.name = "Хуушуур \"большой\"";
  it.quantity = -2;
  // A quarter is exact in binary, so the price can be compared for equality after the trip.
  it.price = 4500.25;
  it.kitchen = true;
  it.categories = {"12", "13"};
  it.options = {"no onion"};
  it.comment = "line one\nline two";
  it.code = "SKU-1";
  return it;
}

// Sets the optional texts too, so that none of them is left out when the order is written.
models::Order full_order() {
  models::Order o;
  o.id = "9f1c";
  o.number = "A0001";
  o.created_at = "2026-12-21T12:34:56+08:00";
  o.branch_name = "Төв";
  o.channel_id = "ch";
  o.type = "TableOrder";
  o.delivery_date = "2026-12-22";
  o.waiter = "Бат";
  o.table_name = "T4";
  o.print_type = "RETURN_ITEM";
  // The second item has only defaults, so a full and an empty item must survive side by side in
  // one list.
  o.items = {full_item(), models::OrderItem{}};
  return o;
}

// The endpoint is a parameter so that the same station can be tried with a socket, a spooler queue
// and the builtin kind.
models::PrinterConfig full_station(models::Endpoint endpoint) {
  models::PrinterConfig p;
  p.id = "k1";
  p.endpoint = std::move(endpoint);
  p.channel_id = "*";
  p.channel_name = "All";
  p.collection_ids = {"12", "13"};
  p.collection_name = "Kitchen";
  p.multiple = true;
  p.type = models::PrinterType::Label;
  p.with_price = true;
  p.with_sound = true;
  p.active = true;
  p.receives_receipts = true;
  p.font_size = models::FontSize::Large;
  p.language = models::ReceiptLabelLanguage::English;
  p.paper_width = models::PaperWidth::Mm58;
  p.dpi = models::Dpi::D180;
  p.codepage = models::Codepage::Pc866;
  p.codepage_table = 17;
  p.raster = true;
  p.raster_command = models::RasterCommand::EscStar;
  p.density = models::Density::Darkest;
  p.ticket_gap = models::TicketGap::Short;
  p.mark_additions = true;
  return p;
}

zarvo_core::http::HttpConfig full_http() {
  zarvo_core::http::HttpConfig h;
  h.enabled = true;
  // The largest port number there is, to catch a narrower or signed type on the way.
  h.port = 65535;
  h.allowed_origins = {"https://pos.example.invalid"};
  h.token = "t0ken-t0ken";
  h.allow_raw = true;
  return h;
}

// Starts from the defaults and then changes fields one by one. A field added to the config later
// has to be set here as well, or it takes the trip with its default and a missing table entry can
// go unnoticed.
zarvo_core::config::AppConfig full_config() {
  auto c = zarvo_core::config::AppConfig::defaults();
  c.api_url = "https://api.example.invalid/graphql";
  c.api_key = "k";
  // Both stations carry the id "k1", so this also relies on the reader accepting repeated ids.
  c.printers = {full_station(models::Endpoint::socket("10.0.0.5", 9100)),
                full_station(models::Endpoint::spooler("Kitchen_Queue"))};
  c.failover_to = "k1";
  c.http = full_http();
  c.pos_url = "https://pos.example.invalid";
  c.pos_cache_hours = 48;
  // These flags are set to false and the ones around them to true, so that neither value can pass
  // merely by being a type's zero value.
  c.auto_open_pos = false;
  c.auto_start = false;
  c.admin_url = "https://admin.example.invalid";
  c.admin_key = "a";
  c.onboarded = true;
  c.pos_domain_migrated = false;
  c.kitchen_paused = true;
  return c;
}

// The payload bytes sit at the edges of one, two and three decimal digits (0 and 9, 10 and 99, 100
// and 255), which are also the ends of the byte range.
zarvo_core::QueuedJob full_job() {
  auto j = zarvo_core::QueuedJob::create("k1", models::Endpoint::socket("10.0.0.5", 9100), true,
                                         {0, 9, 10, 99, 100, 255}, "2x Хуушуур", "9f1c", "A0001", 42);
  // Set afterwards because create takes no argument for them.
  j.attempts = 3;
  j.failover_from = "k2";
  return j;
}

// When the read fails, only first and error are filled; same stays false and second stays empty.
struct Trip {
  std::string first;   // the record written
  std::string error;   // reading it back failed
  bool same = false;   // what was read equals the record
  std::string second;  // what was read, written again
};

// Writes, reads and writes again, stopping after a failed read because there is nothing to
// compare. Callers have to name T, since it cannot be deduced from lambdas passed as
// std::function.
template <class T>
Trip trip(const T& record, std::function<std::string(const T&)> write,
          std::function<std::expected<T, std::string>(std::string_view)> read) {
  Trip t;
  t.first = write(record);
  auto back = read(t.first);
  if (!back) {
    t.error = back.error();
    return t;
  }
  t.same = *back == record;
  t.second = write(*back);
  return t;
}

// Wraps a record in a function that makes the trip in the compact form. The record is captured by
// value because the function runs later, when the temporary it was built from is gone.
template <class T>
std::function<Trip()> compact(T record) {
  return [record] {
    return trip<T>(
        record, [](const T& r) { return json::to_string(r); },
        [](std::string_view s) { return T::deserialize(s); });
  };
}

}  // namespace

// Equality and bytes are checked separately: the bytes would still show a difference that the
// record's own comparison does not look at.
TEST(Records, WriteReadWriteGivesTheSameRecordAndBytes) {
  using zarvo_core::QueuedJob;
  using zarvo_core::config::AppConfig;
  const std::pair<const char*, std::function<Trip()>> cases[] = {
      {"OrderItem", compact(full_item())},
      {"OrderItem defaults", compact(models::OrderItem{})},
      {"Order", compact(full_order())},
      {"Endpoint socket", compact(models::Endpoint::socket("printer.local", 1))},
      {"Endpoint spooler", compact(models::Endpoint::spooler("Kitchen Queue"))},
      {"Endpoint builtin", compact(models::Endpoint::builtin())},
      {"PrinterConfig", compact(full_station(models::Endpoint::builtin()))},
      {"HttpConfig", compact(full_http())},
      {"HttpConfig defaults", compact(zarvo_core::http::HttpConfig::defaults())},
      {"AppConfig compact", compact(full_config())},
      {"AppConfig file",
       [] {
         // The same config as in the row above, but written in the indented style, so the reader
         // must cope with the extra white space.
         return trip<AppConfig>(
             full_config(), [](const AppConfig& c) { return c.to_json(json::Style::Pretty); },
             [](std::string_view s) { return AppConfig::deserialize(s); });
       }},
      {"QueuedJob",
       [] {
         // A job has its own encode and decode pair, so compact does not fit it.
         return trip<QueuedJob>(
             full_job(), [](const QueuedJob& j) { return j.encode(); },
             [](std::string_view s) { return QueuedJob::decode(s); });
       }},
  };
  // The checks do not stop at the first failure, so one broken record does not hide the others.
  // The written text is printed along with the name.
  for (const auto& [name, run] : cases) {
    const Trip t = run();
    EXPECT_EQ(t.error, "") << name << ": " << t.first;
    EXPECT_TRUE(t.same) << name << ": " << t.first;
    EXPECT_EQ(t.second, t.first) << name;
  }
}
