// A cloud order through the application as a till runs it: config.json names the back office
// (the AppSync simulator) and a loopback printer, the agent is started by its named command, and
// the order's ticket prints while every agent event reaches the pages as "zarvo://agent".
#include <gtest/gtest.h>

#include "agent_control.hpp"
#include "config/app_config.hpp"
#include "json/write.hpp"
#include "support/backoffice.hpp"
#include "support/command_harness.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"
#include "support/stations.hpp"

namespace zarvo_pos {
namespace {

using zarvo_core::config::AppConfig;
using zarvo_pos_test::CommandHarness;

bool emitted_containing(const shell::HeadlessShell& shell, std::string_view text) {
  for (const auto& e : shell.emitted())
    if (e.event == agent_control::kAgentEvent && e.payload.find(text) != std::string::npos) return true;
  return false;
}

TEST(CloudOrder, PrintsThroughTheApplicationsAgent) {
  zarvo_test::BackOffice office;
  ZARVO_REQUIRE_BACKOFFICE(office);
  zarvo_test::LoopbackPrinter printer;
  CommandHarness h;
  auto config = AppConfig::defaults();
  config.api_url = office.url();
  config.api_key = "till-key";
  config.printers = {zarvo_test::kitchen_station("k1", printer.endpoint())};
  ASSERT_TRUE(AppConfig::save(config, h.sandbox.data_dir() / "config.json"));

  ASSERT_EQ(h.ok("start_agent"), "null");
  ASSERT_TRUE(zarvo_test::wait_until(
      [&] { return emitted_containing(*h.shell, R"({"source":"subscription","kind":"connected","branchId":"b1"})"); },
      std::chrono::seconds(30)));

  zarvo_core::models::Order order;
  order.id = "cloud-1";
  order.number = "000777";
  order.created_at = "2026-12-21T12:00:00+08:00";
  zarvo_core::models::OrderItem tea;
  tea.name = "Milk tea";
  tea.quantity = 2;
  tea.categories = {"food"};
  order.items.push_back(tea);
  zarvo_core::json::Writer w;
  order.serialize(w);
  auto published = office.publish("b1", w.take());
  ASSERT_TRUE(published) << published.error().message();

  ASSERT_TRUE(printer.wait_for_tickets(1, std::chrono::seconds(30)));
  EXPECT_NE(printer.tickets()[0].find("Milk tea"), std::string::npos);
  EXPECT_TRUE(zarvo_test::wait_until([&] {
    return emitted_containing(*h.shell, R"({"source":"subscription","kind":"order","id":"cloud-1")") &&
           emitted_containing(*h.shell, R"({"source":"print","kind":"printed")");
  }));
  ASSERT_EQ(h.ok("stop_agent"), "null");
}

}  // namespace
}  // namespace zarvo_pos
