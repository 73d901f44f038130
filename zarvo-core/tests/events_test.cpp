/*
 * Pins the JSON text of each kind of print event listed in the table. Every row builds an event
 * from one of the nested structs, and the loop compares serialize() with a literal, so key order,
 * key spelling and spacing all count.
 */
#include "service/events.hpp"

#include <gtest/gtest.h>

using zarvo_core::service::PrintEvent;
using namespace std::chrono_literals;

TEST(PrintEvent, JsonPutsKindFirstAndFieldsInOrder) {
  struct Case {
    PrintEvent event;
    const char* json;
  };
  // A delay is split into whole seconds and the rest in nanoseconds: 1500 ms gives 1 and
  // 500000000. Order numbers stay quoted strings, while attempts and withSound are bare values.
  // FailedOver names its two stations from and to, and has no configId.
  const Case cases[] = {
      {{PrintEvent::Printed{"000000000001-k1-o1", "k1", "127.0.0.1:9100", 2, true, "42", "2x Tea"}},
       R"({"kind":"printed","jobId":"000000000001-k1-o1","configId":"k1","target":"127.0.0.1:9100","attempts":2,)"
       R"("withSound":true,"orderNumber":"42","summary":"2x Tea"})"},
      {{PrintEvent::Retrying{"j", "k1", 1, 2s, "printer `h:1` reports: out of paper"}},
       R"({"kind":"retrying","jobId":"j","configId":"k1","attempts":1,"delay":{"secs":2,"nanos":0},)"
       R"("error":"printer `h:1` reports: out of paper"})"},
      {{PrintEvent::Retrying{"j", "k1", 1, 1500ms, "e"}},
       R"({"kind":"retrying","jobId":"j","configId":"k1","attempts":1,"delay":{"secs":1,"nanos":500000000},"error":"e"})"},
      {{PrintEvent::Alert{"k1", "h:9100", "m"}},
       R"({"kind":"alert","configId":"k1","target":"h:9100","message":"m"})"},
      {{PrintEvent::Recovered{"k1", "h:9100"}}, R"({"kind":"recovered","configId":"k1","target":"h:9100"})"},
      {{PrintEvent::FailedOver{"j", "k1", "k2"}},
       R"({"kind":"failedOver","jobId":"j","from":"k1","to":"k2"})"},
      {{PrintEvent::Abandoned{"j", "k1", "42", "ticket too old to be useful"}},
       R"({"kind":"abandoned","jobId":"j","configId":"k1","orderNumber":"42","reason":"ticket too old to be useful"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.serialize(), c.json);
}
