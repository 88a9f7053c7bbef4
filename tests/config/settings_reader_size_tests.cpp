// The settings reader on texts of many members (a quarter of the settings file's size cap): the same
// answers as on small texts (unknown members dropped, whatever they hold; a repeated known key refused; a
// repeated unknown key not), without building what it drops. Its time is printed by
// bench/config/settings_reader_bench.
#include <string>

#include <gtest/gtest.h>

#include "common/file_read.h"
#include "core/settings_record.h"

namespace kavro::core {
namespace {

// `{"k0":0,"k1":0,...}` members, about `size` bytes of them, without the braces.
std::string many_members(std::size_t size) {
  std::string members;
  for (std::size_t i = 0; members.size() < size; ++i) members += (i == 0 ? "" : ",") + ("\"k" + std::to_string(i) + "\":0");
  return members;
}

TEST(SettingsReaderSize, ManyMembersReadAsOnASmallText) {
  const std::string members = many_members(kSettingsFileMaxBytes / 4);
  std::string zeros;
  for (int i = 0; i < 20000; ++i) zeros += ",0";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"around the known keys", "{" + members + R"(,"serverUrl":"https://a.example",)" + many_members(1000) + "}", true},
      {"inside an ignored member", R"({"serverUrl":"https://a.example","other":{)" + members + "}}", true},
      {"a repeated unknown key", R"({"serverUrl":"https://a.example",)" + members + "," + many_members(100) + "}", true},
      {"a known key repeated at the end", R"({"serverUrl":"https://a.example",)" + members + R"(,"serverUrl":"x"})",
       false},
      {"inside a known member", R"({"serverUrl":{)" + members + "}}", false},
      {"cut off at the end", R"({"serverUrl":"https://a.example",)" + members, false},
      {"an array of many values", "[\"https://a.example\"" + zeros + "]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_config(c.text);
    EXPECT_EQ(read.has_value(), c.accepted) << (read ? std::string() : read.error());
    if (read) {
      AppConfig expected = default_config();
      expected.server_url = "https://a.example";
      EXPECT_EQ(*read, expected);
    }
  }
  // Refusals name the problem without quoting the text.
  EXPECT_EQ(parse_config(cases[3].text).error(), "duplicate field `serverUrl`");
  const std::string cut = parse_config(cases[5].text).error();
  EXPECT_NE(cut.find("syntax error"), std::string::npos) << cut;
  EXPECT_EQ(cut.find("k1"), std::string::npos) << cut;
}

}  // namespace
}  // namespace kavro::core
