// A cloud order through the application as a till runs it: config.json names the back office
// (the AppSync simulator) and a loopback printer, the agent is started by its named command, and
// the order's ticket prints while every agent event reaches the pages as "zarvo://agent".
#include <gtest/gtest.h>

#include "agent/agent_control.hpp"
#include "support/backoffice.hpp"
#include "support/builders.hpp"
#include "support/command_harness.hpp"
#include "support/loopback_printer.hpp"
#include "support/sandbox.hpp"

namespace zarvo_pos {
namespace {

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
  ASSERT_TRUE(zarvo_pos_test::save_cloud_config(h, office, printer.endpoint()));

  ASSERT_EQ(h.ok("start_agent"), "null");
  ASSERT_TRUE(zarvo_test::wait_until(
      [&] {
        return emitted_containing(*h.shell,
                                  R"({"source":"subscription","kind":"connected","branchId":"b1"})");
      },
      std::chrono::seconds(30)));

  const auto order = zarvo_test::order("cloud-1", "000777", {zarvo_test::item("Milk tea", 2, {"food"})});
  auto published = office.publish("b1", zarvo_test::order_json(order));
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
