/*
 * Checks how an order turns into print jobs. route keeps the active stations whose channel and
 * collection ids match, makes one group of items per id, has the groups cut into tickets as split
 * does, and gives each ticket its printer bytes and a short summary. When stations are routed one
 * at a time, route_options has to be worked out over all of them first and handed to every call,
 * because the bound on tickets applies to the whole order. The tests read the bytes back into text
 * lines, so they compare what would be printed. The last one runs route from several threads
 * against one set of shared inputs.
 */
#include "printers/route.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logs/capture.hpp"
#include "support/builders.hpp"
#include "support/escpos_reader.hpp"

namespace zarvo_core::printers {
namespace {

using escpos::codepage::Codepage;
using models::Endpoint;
using models::Order;
using models::OrderItem;
using models::PrinterConfig;
using models::PrinterType;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using zarvo_test::item;

// Fixes every setting that changes the printed text, so the expected lines can be written out
// literally. The default channel "*" takes orders from any channel.
PrinterConfig station(std::string id, std::vector<std::string> collections, std::string channel = "*") {
  auto s = zarvo_test::station(std::move(id), "", true, Endpoint::socket("127.0.0.1", 9100));
  s.channel_id = std::move(channel);
  s.collection_ids = std::move(collections);
  s.type = PrinterType::Normal;
  s.language = models::ReceiptLabelLanguage::English;
  // Has to be the code page that lines() decodes with, or the text read back would differ.
  s.codepage = Codepage::Pc437;
  return s;
}

// Without a channel argument the order has no channel at all, which is not the same as an empty
// one.
Order order_of(std::vector<OrderItem> items, std::optional<std::string> channel = std::nullopt) {
  auto o = zarvo_test::order("o-1", "1001", std::move(items), "2024-01-05T06:30:00Z");
  o.channel_id = std::move(channel);
  return o;
}

// The printed lines of a job, read back by the test-side reader.
std::vector<std::string> lines(const std::vector<std::uint8_t>& bytes) {
  // Bytes that the reader cannot follow fail the calling test here, but the lines found are still
  // returned.
  const auto p = zarvo_test::escpos::parse(bytes, Codepage::Pc437);
  EXPECT_THAT(p.errors, IsEmpty());
  return p.texts();
}

// Gives one entry per job, so a station with two tickets appears twice.
std::vector<std::string> ids(const std::vector<PrintJob>& jobs) {
  std::vector<std::string> out;
  for (const PrintJob& j : jobs) out.push_back(j.config_id);
  return out;
}

// Each item has a category of its own, so the number of jobs shows directly how many groups a
// station matched. The tests share it and copy it before changing anything.
const Order kMixed =
    order_of({item("Soup", 2, {"hot"}), item("Tea", 1, {"drinks"}), item("Cake", 1, {"dessert"})}, "dine-in");

// "*" matches every order, even one without a channel. Any other value must be equal character for
// character, so case and a trailing space count. An empty station channel matches an empty order
// channel but not a missing one.
TEST(Route, SalesChannels) {
  struct Case {
    std::string station_channel;
    std::optional<std::string> order_channel;
    bool prints;
  };
  const Case cases[] = {
      {"*", "dine-in", true}, {"*", std::nullopt, true},        {"dine-in", "dine-in", true},
      {"A", "a", false},      {"dine-in", std::nullopt, false}, {"", std::nullopt, false},
      {"", "", true},         {"dine-in", "dine-in ", false},
  };
  for (const Case& c : cases) {
    Order o = kMixed;
    o.channel_id = c.order_channel;
    // The station takes only the drink, so a matching channel gives exactly one job.
    const PrinterConfig s[] = {station("bar", {"drinks"}, c.station_channel)};
    EXPECT_EQ(route(o, s).size(), c.prints ? 1u : 0u)
        << c.station_channel << " / " << c.order_channel.value_or("-");
  }
}

TEST(Route, OnlyActiveStationsWithMatchingCategories) {
  PrinterConfig off = station("off", {"hot"});
  off.active = false;
  // Three stations must stay silent, each for its own reason: one is inactive, one lists no
  // collections, and one lists "HOT", which differs from "hot" in case.
  const PrinterConfig stations[] = {station("bar", {"drinks"}), off, station("none", {}),
                                    station("other", {"grill", "HOT"}),
                                    station("kitchen", {"hot", "dessert"})};
  const auto jobs = route(kMixed, stations);
  // The kitchen appears twice because it matches two collection ids, and jobs follow the order of
  // the stations.
  ASSERT_THAT(ids(jobs), ElementsAre("bar", "kitchen", "kitchen"));

  const PrintJob& bar = jobs[0];
  EXPECT_EQ(bar.endpoint, Endpoint::socket("127.0.0.1", 9100));
  EXPECT_FALSE(bar.with_sound);
  EXPECT_EQ(bar.summary, "1x Tea");
  EXPECT_THAT(lines(bar.bytes), Contains("- Tea                        1x"));
  EXPECT_THAT(lines(bar.bytes), Not(Contains(HasSubstr("Soup"))));
  // One group per collection id, in the station's order.
  EXPECT_EQ(jobs[1].summary, "2x Soup");
  EXPECT_EQ(jobs[2].summary, "1x Cake");
}

TEST(Route, GroupsFollowTheStationsOrderAndNumberTicketsAcrossThem) {
  // Coded labels print "k/n", which shows the numbering.
  PrinterConfig s = station("label", {"Y", "X", "Y"});
  s.type = PrinterType::LabelWithCode;
  // "Both" belongs to two collections and is printed in each group. Y comes first because the
  // station lists it first, although the order starts with an X item.
  const Order o = order_of({item("Xonly", 1, {"X"}), item("Both", 1, {"X", "Y"}), item("Yonly", 1, {"Y"})});
  const PrinterConfig stations[] = {s};
  auto jobs = route(o, stations);
  ASSERT_EQ(jobs.size(), 2u);  // "Y" listed twice still gives one group
  EXPECT_EQ(jobs[0].summary, "1x Both, 1x Yonly");
  EXPECT_EQ(jobs[1].summary, "1x Xonly, 1x Both");
  // The count runs over all groups of the station, so each ticket shows its place among two and
  // not 1/1.
  EXPECT_THAT(lines(jobs[0].bytes), Contains("          1/2"));
  EXPECT_THAT(lines(jobs[1].bytes), Contains("          2/2"));

  // With "multiple" set, three teas and one pie make four tickets. The pie is in Y and therefore
  // still comes first, as 1/4.
  s.multiple = true;
  const PrinterConfig multi[] = {s};
  const Order m = order_of({item("Tea", 3, {"X"}), item("Pie", 1, {"Y"})});
  jobs = route(m, multi);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].summary, "1x Pie");
  // The index k counts from 0 and the printed number from 1, so jobs 1 to 3 carry 2/4 to 4/4.
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(jobs[k].summary, "1x Tea");
    EXPECT_THAT(lines(jobs[k].bytes), Contains("1x Tea"));
    EXPECT_THAT(lines(jobs[k].bytes), Contains(fmt::format("          {}/4", k + 1)));
  }
}

TEST(Split, MultipleCopiesAndTheirLimits) {
  PrinterConfig s = station("k", {"c"});
  const std::vector<OrderItem> none;
  EXPECT_EQ(split(s, none).size(), 1u);  // one ticket with no items
  EXPECT_THAT(split(s, none)[0], IsEmpty());

  // One quantity of each kind: several units, none, and a negative one. Without "multiple" all
  // three stay on one ticket unchanged.
  const std::vector<OrderItem> items = {item("Tea", 3, {}), item("Free", 0, {}), item("Back", -2, {})};
  ASSERT_EQ(split(s, items).size(), 1u);
  EXPECT_EQ(split(s, items)[0], items);

  s.multiple = true;
  // Here no items mean no ticket, whereas a station without "multiple" still gives an empty one.
  EXPECT_THAT(split(s, none), IsEmpty());
  const auto tickets = split(s, items);
  // Three units of tea give three tickets, and the other two items give one each.
  ASSERT_EQ(tickets.size(), 5u);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(tickets[k].size(), 1u);
    OrderItem want = items[0];
    want.quantity = 1;
    EXPECT_EQ(tickets[k][0], want);
  }
  // Zero and negative quantities give one ticket that keeps them.
  EXPECT_EQ(tickets[3][0].quantity, 0);
  EXPECT_EQ(tickets[4][0].quantity, -2);

  // Has to exist before the calls whose warnings it counts.
  logs::Capture cap;
  // The limit itself is still allowed: 100 units give 100 tickets and no warning.
  EXPECT_EQ(split(s, std::vector{item("Tea", kMaxTicketsPerItem, {})}).size(), 100u);
  EXPECT_EQ(cap.count("too many units for one ticket each; printing one ticket with the whole quantity"), 0u);
  // Beyond the limit the units are not split at all, so even this quantity costs a single ticket
  // and keeps its number.
  const auto huge = split(s, std::vector{item("Tea", 2'000'000'000, {})});
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0][0].quantity, 2'000'000'000);
  const auto warned =
      cap.find("too many units for one ticket each; printing one ticket with the whole quantity");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logs::Level::Warn);
  EXPECT_EQ(warned[0].field("quantity"), "2000000000");
  EXPECT_EQ(warned[0].field("config"), "k");
}

// One hostile order of 1,000 items of 100 units would be 100,000 tickets; above 1,000 in all
// (every "multiple" station of the order together) each item prints once with its quantity.
TEST(Route, AnOrdersMultipleTicketsAreBoundedInAll) {
  constexpr std::string_view kWarn =
      "too many tickets for one order; printing one ticket per item with its whole quantity";
  // plain takes the same items as food but lacks "multiple", so its one ticket must not count
  // towards the bound.
  PrinterConfig food = station("food", {"f"}), drinks = station("drinks", {"d"}),
                plain = station("plain", {"f"});
  food.multiple = drinks.multiple = true;
  std::vector<OrderItem> items;
  for (int i = 0; i < 5; ++i) items.push_back(item(fmt::format("Soup {}", i), 100, {"f"}));
  for (int i = 0; i < 5; ++i) items.push_back(item(fmt::format("Tea {}", i), 100, {"d"}));
  const Order at_limit = order_of(items);  // 500 + 500 tickets: still one per unit
  {
    logs::Capture cap;
    EXPECT_EQ(route(at_limit, std::vector{food, drinks}).size(), 1000u);
    EXPECT_EQ(cap.count(kWarn), 0u);
  }
  Order over = at_limit;
  // One more unit takes the total from 1,000 to 1,001, the first value over the bound.
  over.items.push_back(item("Bread", 1, {"d"}));
  logs::Capture cap;
  // The total covers both "multiple" stations, and the warning comes once for the order, not once
  // per station.
  const auto options = route_options(over, std::vector{food, drinks, plain});
  EXPECT_TRUE(options.whole_quantities);
  ASSERT_EQ(cap.count(kWarn), 1u);
  EXPECT_EQ(cap.find(kWarn)[0].level, logs::Level::Warn);
  EXPECT_EQ(cap.find(kWarn)[0].field("tickets"), "1001");
  // Routed station by station with the options of all, as the print service does.
  const auto food_jobs = route(over, std::vector{food}, options);
  // Five soups of 100 units now give five tickets, each with its whole quantity.
  ASSERT_EQ(food_jobs.size(), 5u);
  EXPECT_EQ(food_jobs[0].summary, "100x Soup 0");
  // Five teas and the bread make six.
  EXPECT_EQ(route(over, std::vector{drinks}, options).size(), 6u);
  EXPECT_EQ(route(over, std::vector{plain}, options).size(), 1u);  // one ticket for all, as always
  // Alone, one station of the order stays under the bound.
  EXPECT_EQ(route(over, std::vector{food}).size(), 500u);

  // No item exceeds its own limit of 100; only the sum of 100,000 does, and split alone already
  // reduces it to one ticket per item.
  std::vector<OrderItem> hostile(1000, item("Soup", 100, {"f"}));
  EXPECT_EQ(split(food, hostile).size(), 1000u);
  const auto jobs = route(order_of(hostile), std::vector{food});
  ASSERT_EQ(jobs.size(), 1000u);
  std::size_t bytes = 0;
  for (const auto& j : jobs) bytes += j.bytes.size();
  // Allows 2,048 bytes per ticket on average over the 1,000 jobs.
  EXPECT_LT(bytes, 1000u * 2048);  // a text ticket each, not 100,000 of them
}

// Names at most three items. With five, the remaining two appear as "+2 more"; with exactly three,
// nothing is added.
TEST(Summarise, FirstThreeItemsAndACount) {
  std::vector<OrderItem> items;
  EXPECT_EQ(summarise(items), "");
  for (const char* n : {"Soup", "Tea", "Bread"}) items.push_back(item(n, 1, {}));
  items[0].quantity = 2;
  EXPECT_EQ(summarise(items), "2x Soup, 1x Tea, 1x Bread");
  items.push_back(item("Jam", 1, {}));
  items.push_back(item("Egg", 1, {}));
  EXPECT_EQ(summarise(items), "2x Soup, 1x Tea, 1x Bread, +2 more");
}

TEST(RenderForStation, ConcatenatesTicketsAndMergesUnencodable) {
  PrinterConfig s = station("k", {});
  // The order holds no items of its own; the ones to print are passed separately.
  const Order o = order_of({});
  // Code page 437 has no Cyrillic letters, so every letter here counts as unencodable.
  const std::vector<OrderItem> items = {item("Ёж", 2, {}), item("Щи ж", 1, {})};

  // Without "multiple": one ticket, also for no items.
  const auto one = render_for_station(o, s, items);
  EXPECT_EQ(one.bytes, ticket::render(o, s, items, 1, 1).bytes);
  // Characters are listed once each, in the order they first appear: the second item adds two
  // letters, and its "ж" is already there.
  EXPECT_THAT(one.unencodable, ElementsAre(U'Ё', U'ж', U'Щ', U'и'));
  // An empty ticket still prints the column heading but no quantity, which is what the missing "x"
  // shows.
  const auto empty = render_for_station(o, s, {});
  EXPECT_THAT(lines(empty.bytes), Contains("Name                         Qty"));
  EXPECT_THAT(lines(empty.bytes), Not(Contains(HasSubstr("x"))));

  s.multiple = true;
  EXPECT_THAT(render_for_station(o, s, {}).bytes, IsEmpty());
  const auto many = render_for_station(o, s, items);
  std::vector<std::uint8_t> want;
  OrderItem a = items[0], b = items[1];
  a.quantity = 1;
  // The first item has two units and so appears twice with quantity 1, followed by the second
  // item: three tickets, joined without anything between them.
  for (const auto& t : {std::vector{a}, std::vector{a}, std::vector{b}}) {
    const auto d = ticket::render(o, s, t, 1, 3);
    want.insert(want.end(), d.bytes.begin(), d.bytes.end());
  }
  EXPECT_EQ(many.bytes, want);
  EXPECT_THAT(many.unencodable, ElementsAre(U'Ё', U'ж', U'Щ', U'и'));
}

// Checks the order of preference: an active receipt station, then an active one without
// collections, then any active station, and otherwise none.
TEST(DefaultStation, PrefersReceiptStationsThenCatchAlls) {
  PrinterConfig catch_all = station("all", {});
  PrinterConfig kitchen = station("kitchen", {"hot"});
  PrinterConfig receipts = station("till", {"hot"});
  receipts.receives_receipts = true;
  // The inactive copies get ids of their own, so a wrong choice would show in the result.
  PrinterConfig off_receipts = receipts;
  off_receipts.id = "off-till";
  off_receipts.active = false;
  PrinterConfig off_all = catch_all;
  off_all.id = "off-all";
  off_all.active = false;

  struct Case {
    std::vector<PrinterConfig> stations;
    std::optional<std::string> chosen;
  };
  // The first row puts the receipt station last, so the preference has to win over the position in
  // the list.
  const Case cases[] = {
      {{catch_all, kitchen, receipts}, "till"},
      {{off_receipts, kitchen, catch_all}, "all"},
      {{off_receipts, off_all, kitchen}, "kitchen"},
      {{off_receipts, off_all}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = default_station(c.stations);
    EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.chosen) << c.chosen.value_or("none");
  }
}

// The print service's workers route at the same time; rendering must keep no shared state.
TEST(Route, SameJobsFromManyThreads) {
  PrinterConfig multi = station("multi", {"hot", "drinks"});
  multi.multiple = true;
  const PrinterConfig stations[] = {station("bar", {"drinks"}), multi,
                                    station("kitchen", {"hot", "dessert"})};
  // The expected jobs are computed before any thread starts: one for the bar, three for the
  // "multiple" station (two soups and a tea) and two for the kitchen.
  const auto want = route(kMixed, stations);
  std::vector<std::thread> threads;
  // Atomic because the threads add to it at the same time; it is checked once, after they have
  // finished.
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const auto got = route(kMixed, stations);
        // A different count ends the comparison at once, which also keeps the index within the
        // expected jobs.
        bool same = got.size() == want.size();
        for (std::size_t k = 0; same && k < got.size(); ++k)
          same = got[k].bytes == want[k].bytes && got[k].summary == want[k].summary;
        if (!same) ++mismatches;
      }
    });
  // The threads use this function's variables by reference, so all of them must end before it
  // returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zarvo_core::printers
