/*
 * Checks how named arguments are read from a command's payload, and the exact texts returned when
 * they cannot be. A CommandArgs pairs a command name with a parsed JSON object or a raw byte
 * request. Each typed getter gives either the value or an error that starts by naming the key and
 * the command. Required getters fail on a missing key, while optional ones give an empty inner
 * value for a missing key or null. The keyed getters shown fail on a byte payload.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_args.h"

namespace kavro::core {
namespace {

// Every text passed here is well-formed JSON, so the parse result is taken without a check.
CommandPayload json_payload(std::string_view text) { return *parse_json_strict(text); }

TEST(CommandArgs, MissingKeyAndWrongTypeTexts) {
  const auto empty = json_payload("{}");
  CommandArgs args("set_autostart", empty);
  auto missing = args.boolean("enabled");
  ASSERT_FALSE(missing.has_value());
  // For a missing key, the detail after the prefix names the command and the key again.
  EXPECT_EQ(missing.error(),
            "invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled");

  const auto wrong = json_payload(R"({"enabled":"yes"})");
  auto mistyped = CommandArgs("set_autostart", wrong).boolean("enabled");
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_EQ(mistyped.error(),
            "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a boolean");
}

TEST(CommandArgs, OptionalValuesAcceptMissingAndNull) {
  // A missing key, an explicit null and unrelated keys all read as present but empty.
  for (const char* text : {"{}", R"({"studentId":null})", R"({"other":1})"}) {
    const auto payload = json_payload(text);
    auto id = CommandArgs("session_toggle", payload).optional_text("studentId");
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_FALSE(id->has_value()) << text;
  }
  const auto given = json_payload(R"({"studentId":"s-1"})");
  EXPECT_EQ(*CommandArgs("session_toggle", given).optional_text("studentId").value(), "s-1");
  const auto number = json_payload(R"({"studentId":5})");
  // A value of the wrong type is an error, not an empty result.
  EXPECT_FALSE(CommandArgs("session_toggle", number).optional_text("studentId").has_value());
}

TEST(CommandArgs, ListsOfTextAndRects) {
  const auto submit = json_payload(R"({"idempotencyKey":"k"})");
  CommandArgs args("generation_submit", submit);
  EXPECT_FALSE(args.text_list("stageIds").has_value());
  auto topics = args.optional_text_list("topicIds");
  ASSERT_TRUE(topics.has_value());
  EXPECT_FALSE(topics->has_value());

  const auto mixed = json_payload(R"({"ids":["a",1]})");
  auto bad = CommandArgs("generation_drop_staged", mixed).text_list("ids");
  ASSERT_FALSE(bad.has_value());
  // For a mixed list, the error names the first element of the wrong type, with its value.
  EXPECT_EQ(bad.error(), "invalid args `ids` for command `generation_drop_staged`: invalid type: integer `1`, expected a string");

  const auto rects = json_payload(R"({"rects":[{"x":1,"y":2.5,"width":3,"height":4}],"forceInteractive":false})");
  CommandArgs hit("update_hit_rects", rects);
  EXPECT_EQ(hit.rect_list("rects").value(), (std::vector<LogicalRect>{{1, 2.5, 3, 4}}));
  EXPECT_FALSE(hit.boolean("forceInteractive").value());
  const auto none = json_payload(R"({"rects":[],"forceInteractive":false})");
  EXPECT_TRUE(CommandArgs("update_hit_rects", none).rect_list("rects").value().empty());
  // A rect lacking a field is refused as a whole, and the error names the missing field.
  const auto partial = json_payload(R"({"rects":[{"x":1,"y":2,"width":3}]})");
  EXPECT_EQ(CommandArgs("update_hit_rects", partial).rect_list("rects").error(),
            "invalid args `rects` for command `update_hit_rects`: missing field `height`");
}

TEST(CommandArgs, BytesPayloadRejectsKeyedArguments) {
  // A raw payload of bytes plus headers: raw() exposes it, and keyed reads fail with a text naming
  // the bytes payload.
  const CommandPayload raw = RawRequest{{1, 2, 3}, {{"x-stage-id", "s"}}};
  CommandArgs args("generation_drop_staged", raw);
  ASSERT_NE(args.raw(), nullptr);
  EXPECT_EQ(args.optional_text("kind").error(),
            "invalid args `kind` for command `generation_drop_staged`: command generation_drop_staged expected a value "
            "for key kind but the IPC call used a bytes payload");
  EXPECT_FALSE(args.text_list("ids").has_value());
}

TEST(CommandArgs, NumbersOfEveryKindReadAsDouble) {
  const auto payload = json_payload(R"({"a":84,"b":-3,"c":96.5,"d":"1"})");
  CommandArgs args("corner_resize", payload);
  // Integers and fractions both come back as double, but a numeric string is not converted.
  EXPECT_EQ(args.number("a").value(), 84.0);
  EXPECT_EQ(args.number("b").value(), -3.0);
  EXPECT_EQ(args.number("c").value(), 96.5);
  EXPECT_EQ(args.number("d").error(),
            "invalid args `d` for command `corner_resize`: invalid type: string \"1\", expected f64");
}

}  // namespace
}  // namespace kavro::core
