#include <gtest/gtest.h>

#include "api/catalog.hpp"
#include "json/write.hpp"
#include "support/backoffice.hpp"
#include "support/backoffice_calls.hpp"
#include "support/http_capture.hpp"

namespace catalog = zarvo_core::api::catalog;
namespace json = zarvo_core::json;
using catalog::NamedItem;
using zarvo_core::api::ApiError;
using zarvo_test::BackOffice;
using zarvo_test::HttpCapture;

namespace {

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(Catalog, ListsKeepItemsWithAnIdInOrder) {
  // An item needs a non-empty string id to be kept; a name that is missing, empty or not a string
  // is replaced by the id. Of the nine entries four pass, and the last, named 7, comes out as c6.
  auto list = catalog::parse_list(parsed(R"({"data":{"getCategories":[
      {"id":"c1","name":"Soups"},
      {"id":"c2"},
      {"id":"c3","name":""},
      {"id":4,"name":"Number id"},
      {"id":"","name":"Empty id"},
      {"name":"No id"},
      "c5",
      null,
      {"id":"c6","name":7}
    ]}})"),
                                  "getCategories");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, (std::vector<NamedItem>{{"c1", "Soups"}, {"c2", "c2"}, {"c3", "c3"}, {"c6", "c6"}}));
  // An empty list is a success, unlike a missing one.
  EXPECT_EQ(catalog::parse_list(parsed(R"({"data":{"getCategories":[]}})"), "getCategories").value(),
            std::vector<NamedItem>{});
}

TEST(Catalog, MissingListsAndErrors) {
  struct Case {
    std::string response;
    ApiError want;
  };
  // errors outranks data: in the last two rows a list is present and still not returned. The
  // missing-list text is built from the field name passed in.
  const Case cases[] = {
      {R"({"data":{"getChannels":null}})", ApiError::protocol("response had no `getChannels` list")},
      {R"({"data":{"getChannels":{"id":"x"}}})", ApiError::protocol("response had no `getChannels` list")},
      {R"({"data":{}})", ApiError::protocol("response had no `getChannels` list")},
      {R"({"data":null})", ApiError::protocol("response had no `getChannels` list")},
      {R"({"errors":[{"errorType":"UnauthorizedException"}],"data":{"getChannels":[{"id":"x"}]}})",
       ApiError::unauthorized()},
      {R"({"errors":[{"message":"slow down"}],"data":{"getChannels":[]}})",
       ApiError::server(R"([{"message":"slow down"}])")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalog::parse_list(parsed(c.response), "getChannels").error(), c.want) << c.response;
}

TEST(Catalog, Writers) {
  catalog::Catalog c{{{"c1", "Soups"}, {"c2", "c2"}}, {}};
  EXPECT_EQ(c.serialize(),
            R"({"categories":[{"id":"c1","name":"Soups"},{"id":"c2","name":"c2"}],"channels":[]})");
  EXPECT_EQ((NamedItem{"a\"b", "Ш"}).serialize(), R"({"id":"a\"b","name":"Ш"})");
}

TEST(Catalog, QueryBytesAndAnUnreadableAnswer) {
  HttpCapture server;
  server.respond(200, R"({"data":{"getCategories":[{"id":"c1","name":"Soups"}]}})");
  auto list =
      catalog::query_list(server.url(), "Device-Token", "{ getCategories { id name } }", "getCategories");
  ASSERT_TRUE(list) << list.error().message();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"query":"{ getCategories { id name } }"})");
  EXPECT_EQ(requests[0].header("Authorization"), "Device-Token");

  server.respond(200, "{oops");
  auto bad = catalog::query_list(server.url(), "Device-Token", "{ getChannels { id name } }", "getChannels");
  EXPECT_TRUE(bad.error().is(ApiError::Kind::Protocol));
  EXPECT_TRUE(bad.error().detail().starts_with("unreadable getChannels response: ")) << bad.error().message();
}

class CatalogAtTheBackOffice : public zarvo_test::BackOfficeSuite {};

TEST_F(CatalogAtTheBackOffice, FetchesBothListsWithTheDeviceToken) {
  ASSERT_TRUE(zarvo_test::set_catalog(*office_,
                                      R"([{"id":"c1","name":"Soups"},{"id":"c2"},{"id":"","name":"x"}])",
                                      R"([{"id":"ch1","name":"Dine in"}])"));
  auto c = catalog::fetch(office_->credentials("till-key"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(
      c->serialize(),
      R"({"categories":[{"id":"c1","name":"Soups"},{"id":"c2","name":"c2"}],"channels":[{"id":"ch1","name":"Dine in"}]})");
}

TEST_F(CatalogAtTheBackOffice, TheFirstFailureEndsTheFetch) {
  auto asked = [](std::string_view field) { return zarvo_test::calls(*office_, field).size(); };
  // The simulator's record spans the suite, so the checks below compare against the counts taken
  // here.
  const auto categories = asked("Query.getCategories"), channels = asked("Query.getChannels");
  // Text starting with "error:" makes the categories query fail with that message instead of
  // giving a list.
  ASSERT_TRUE(zarvo_test::set_catalog(*office_, "error: catalog unavailable", "[]"));
  auto c = catalog::fetch(office_->credentials("till-key"));
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(ApiError::Kind::Server)) << c.error().message();
  EXPECT_NE(c.error().detail().find("catalog unavailable"), std::string::npos);
  EXPECT_EQ(asked("Query.getChannels"), channels);

  // An empty category list is no failure, so this fetch gets as far as the channels, where null is
  // refused.
  ASSERT_TRUE(zarvo_test::set_catalog(*office_, "[]", "null"));
  EXPECT_EQ(catalog::fetch(office_->credentials("till-key")).error(),
            ApiError::protocol("response had no `getChannels` list"));
  // Without a device token nothing is asked for.
  EXPECT_EQ(catalog::fetch(office_->credentials("reject-key")).error(), ApiError::unauthorized());
  // Two of the three fetches asked for categories: the one that failed there and the one that
  // stopped at channels. The rejected key added none.
  EXPECT_EQ(asked("Query.getCategories"), categories + 2);
}

}  // namespace
