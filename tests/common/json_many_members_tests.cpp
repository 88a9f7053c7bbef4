// The strict JSON readers on objects of many members: the members keep their order (ordered
// objects) and their values, a key repeated after many others is still found, and the value read is
// the one the library's own reader builds. Their time is printed by bench/config.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_util.h"

namespace kavro {
namespace {

std::string object_of(std::size_t members, const std::string& extra = "") {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) text += (i == 0 ? "" : ",") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
  return text + extra + "}";
}

TEST(StrictJsonMembers, ManyMembersKeepTheirOrderAndValues) {
  const std::string text = object_of(20000);
  auto ordered = parse_ordered_json_strict(text);
  ASSERT_TRUE(ordered.has_value()) << ordered.error();
  ASSERT_EQ(ordered->size(), 20000u);
  std::size_t i = 0;
  for (const auto& [key, value] : ordered->items()) {
    ASSERT_EQ(key, "k" + std::to_string(i));
    ASSERT_EQ(value, i);
    ++i;
  }
  EXPECT_EQ(dump_json(*ordered), text);
  auto sorted = parse_json_strict(text);
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(*sorted, Json::parse(text));
  // Nested and mixed values come out as the library's reader builds them.
  const std::string mixed = R"({"a":[1,-2,3.5,"x",null,true,{"b":{"c":[]}}],"d":{},"e":"\u00e9"})";
  EXPECT_EQ(parse_ordered_json_strict(mixed).value(), OrderedJson::parse(mixed));
  EXPECT_EQ(parse_json_strict(mixed).value(), Json::parse(mixed));
}

TEST(StrictJsonMembers, AKeyRepeatedAfterManyOthersIsRefused) {
  struct Case {
    std::string text;
    std::string key;
  };
  for (const Case& c : {Case{object_of(20000, R"(,"k7":0)"), "k7"},
                        Case{"[1," + object_of(20000, R"(,"k19999":0)") + "]", "k19999"}}) {
    EXPECT_EQ(parse_ordered_json_strict(c.text).error(), "duplicate field `" + c.key + "`");
    EXPECT_EQ(parse_json_strict(c.text).error(), "duplicate field `" + c.key + "`");
  }
}

TEST(StrictJsonMembers, SyntaxErrorsReadTheLibrarysOwnDescription) {
  for (const std::string& bad : std::vector<std::string>{"{", "[1,]", "{\"a\" 1}", object_of(1000).substr(0, 5000)}) {
    std::string expected;
    try {
      [[maybe_unused]] const Json value = Json::parse(bad);
    } catch (const Json::exception& e) {
      expected = e.what();
    }
    EXPECT_EQ(parse_ordered_json_strict(bad).error(), expected);
    EXPECT_EQ(json_syntax_error(bad), expected);
  }
  EXPECT_EQ(json_syntax_error("{\"a\":1}"), std::nullopt);
}

}  // namespace
}  // namespace kavro
