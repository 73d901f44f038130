/*
 * Checks the findings that a configuration produces before the agent starts: which are reported
 * and in what order, which of them block the start, and how they read as text and JSON. Small
 * builders make a configuration, AppConfig::problems lists its findings, and summary turns them
 * into short strings to compare. A finding is a code with positional arguments, and its text is
 * built from these only when asked for.
 */
#include "config/problem.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "support/builders.hpp"

using zarvo_core::config::AppConfig;
using zarvo_core::config::Problem;
using zarvo_core::models::PrinterConfig;

namespace {

// The name is "Station " plus the id, so expected strings show whether a finding names a station
// by its name or by its id.
PrinterConfig station(std::string id, bool active, std::vector<std::string> categories,
                      bool receipts = false) {
  auto p = zarvo_test::station(id, "Station " + id, active);
  p.collection_ids = std::move(categories);
  p.receives_receipts = receipts;
  return p;
}

// The findings as "code arg arg", for readable tables.
std::vector<std::string> summary(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const auto& p : problems) {
    std::string s = p.code;
    // An empty argument still adds its space, which is why one expected string below ends in a
    // blank.
    for (const auto& a : p.args) s += " " + a;
    out.push_back(s);
  }
  return out;
}

// The key is filled in and the address keeps its default, so the findings come from the stations
// and the failover alone.
AppConfig with_key(std::vector<PrinterConfig> printers, std::optional<std::string> failover = std::nullopt) {
  AppConfig c = AppConfig::defaults();
  c.api_key = "key";
  c.printers = std::move(printers);
  c.failover_to = std::move(failover);
  return c;
}

}  // namespace

TEST(Problems, AreListedInTheirFixedOrder) {
  struct Case {
    const char* what;
    AppConfig config;
    std::vector<std::string> expected;
  };
  AppConfig blank = AppConfig::defaults();
  // A no-break space counts as blank, as does the tab in the address.
  blank.api_key = " \u00a0";
  blank.api_url = "\t";
  // Disabled stations take no part in the category checks. An overlap counts the earlier station's
  // ids that the later one also has: R with c1 twice against S with c1 gives 2, while S against T,
  // which lists it twice, gives 1. Swapping two stations can therefore change the number.
  const Case cases[] = {
      {"defaults", AppConfig::defaults(), {"noKey", "noPrinters"}},
      {"blank key and address, empty list with a failover",
       [&] {
         // An empty failover id is still a set one, so it is looked up, not found, and reported
         // with an empty argument.
         AppConfig c = blank;
         c.failover_to = "";
         return c;
       }(),
       {"noKey", "noUrl", "noPrinters", "failoverMissing "}},
      {"every station disabled, a failover to a disabled one, repeated ids",
       with_key({station("a", false, {}), station("a", false, {"c"})}, "a"),
       {"allDisabled", "failoverMissing a", "duplicateId"}},
      {"three stations share one id: reported once",
       with_key({station("x", true, {"c1"}, true), station("x", true, {"c2"}), station("x", false, {})}),
       {"duplicateId"}},
      {"failover ids compare exactly",
       with_key({station("front", true, {}, true)}, "Front"),
       {"failoverMissing Front"}},
      {"a present active failover target is fine", with_key({station("front", true, {}, true)}, "front"), {}},
      {"no categories: only active non-receipt stations",
       with_key({station("a", true, {}), station("b", false, {}), station("r", true, {}, true)}),
       {"noCategories Station a"}},
      {"overlaps: each pair once, the earlier station first, after the missing receipt station",
       with_key({station("A", true, {"c1", "c2"}), station("B", true, {"c2", "c1"}),
                 station("C", true, {"c1"}), station("D", false, {"c1"})}),
       {"noReceiptPrinter", "overlap Station A Station B 2", "overlap Station A Station C 1",
        "overlap Station B Station C 1"}},
      {"an id the earlier station lists twice counts twice",
       with_key({station("R", true, {"c1", "c1"}, true), station("S", true, {"c1"}),
                 station("T", true, {"c1", "c1"})}),
       {"overlap Station R Station S 2", "overlap Station R Station T 2", "overlap Station S Station T 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summary(AppConfig::problems(c.config)), c.expected);
  }
}

TEST(Problems, OnlyWarningsLetTheAgentStart) {
  AppConfig c = with_key({station("A", true, {"c1"}), station("B", true, {"c1"}), station("C", true, {})});
  EXPECT_EQ(summary(AppConfig::problems(c)),
            (std::vector<std::string>{"noCategories Station C", "noReceiptPrinter",
                                      "overlap Station A Station B 1"}));
  EXPECT_TRUE(AppConfig::blocking_problems(c).empty());

  // Once migrated, a configuration with an active station always has a receipt station.
  AppConfig::migrate(c);
  // migrate changes c in place. The missing receipt station and Station C's empty list are no
  // longer reported, while the shared category remains.
  EXPECT_EQ(summary(AppConfig::problems(c)), (std::vector<std::string>{"overlap Station A Station B 1"}));

  c.api_key = "";
  c.failover_to = "gone";
  // The overlap is still there but is left out, since it is only a warning.
  EXPECT_EQ(summary(AppConfig::blocking_problems(c)),
            (std::vector<std::string>{"noKey", "failoverMissing gone"}));
  // A code that is not known blocks the start rather than passing as a warning.
  EXPECT_TRUE(Problem("someFutureCode").blocks_start());
}

TEST(Problems, TextsAndJson) {
  struct Case {
    Problem problem;
    std::string text;
  };
  // Arguments fill the text by position. One too many is ignored, a missing one shows as ?, and an
  // unknown code is its own text, so fmt always has something to print.
  const Case cases[] = {
      {Problem("noKey"), "No API key — the agent cannot receive orders."},
      {Problem("noUrl").with("ignored"), "No API URL."},
      {Problem("noPrinters"), "No printers configured."},
      {Problem("allDisabled"), "Every printer is disabled — nothing will print."},
      {Problem("duplicateId"), "Two printers share an id."},
      {Problem("noReceiptPrinter"),
       "No printer is marked to receive receipts; one will be picked arbitrarily."},
      {Problem("failoverMissing").with("bar"), "Failover target `bar` is not an active printer."},
      {Problem("noCategories").with("Гал тогоо"),
       "`Гал тогоо` has no categories and is not the receipt printer — nothing will ever print there."},
      {Problem("overlap").with("A").with("B").with(3),
       "`A` and `B` share 3 categories — both will print the same items."},
      {Problem("overlap").with("A"), "`A` and `?` share ? categories — both will print the same items."},
      {Problem("failoverMissing").with("a").with("b"), "Failover target `a` is not an active printer."},
      {Problem("somethingNew"), "somethingNew"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.problem.fmt(), c.text) << c.problem.code;

  EXPECT_EQ(Problem("noKey").to_json(), R"({"code":"noKey","args":[]})");
  // Numbers are stored as text, so 2 appears as "2" in the JSON, and quotes inside a name are
  // escaped.
  EXPECT_EQ(Problem::with(Problem("overlap").with("A \"1\"").with("B"), 2u).to_json(),
            R"({"code":"overlap","args":["A \"1\"","B","2"]})");
  EXPECT_EQ(Problem("somethingNew").to_json(), R"({"code":"somethingNew","args":[]})");
}
