/*
 * Tests the JSON parser's limits on nesting depth and on members per object. Two generators build
 * texts exactly at a limit or past it; accepted texts are compared with the unbounded Json::parse,
 * and refused ones must fail in both the throwing and the non-throwing function.
 */
#include "textutil/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using textutil::Json;

// Alternates arrays and objects so that both kinds count towards the depth: nested(3) gives
// [{"k":[0]}]. Closing runs backwards to mirror the opening order.
std::string nested(int levels, const std::string& inner = "") {
  std::string out;
  for (int i = 0; i < levels; ++i) out += i % 2 == 0 ? "[" : "{\"k\":";
  out += inner.empty() ? "0" : inner;
  for (int i = levels - 1; i >= 0; --i) out += i % 2 == 0 ? "]" : "}";
  return out;
}

// Numbered keys keep the members distinct: object_of(2) gives {"k0":0,"k1":0}.
std::string object_of(int members, const std::string& prefix = "k") {
  std::string out = "{";
  for (int i = 0; i < members; ++i) out += (i > 0 ? ",\"" : "\"") + prefix + std::to_string(i) + "\":0";
  return out + "}";
}

TEST(BoundedJson, ValuesWithinTheBoundsAreReadAsTheyStand) {
  const std::vector<std::string> texts = {
      " {\"b\": 1, \"a\": [true, null, \"x\"]} ",
      nested(textutil::JSON_MAX_DEPTH),
      object_of(textutil::JSON_MAX_MEMBERS),
      // Each object counts its own members: siblings and parents do not add up.
      "[" + object_of(textutil::JSON_MAX_MEMBERS) + "," + object_of(textutil::JSON_MAX_MEMBERS) + "]",
      "{\"a\": " + object_of(textutil::JSON_MAX_MEMBERS - 1) + ", \"b\": 0}",
  };
  for (const std::string& text : texts) {
    // Some texts are huge, so the trace shows just the start.
    SCOPED_TRACE(text.substr(0, 60));
    const Json parsed = textutil::parse_json(text);
    EXPECT_EQ(parsed, Json::parse(text));
  }
  // Key order is kept.
  EXPECT_EQ(textutil::parse_json(texts[0]).begin().key(), "b");
}

TEST(BoundedJson, TextBeyondTheBoundsOrNotJsonIsRefusedWithItsReason) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {nested(textutil::JSON_MAX_DEPTH + 1), "nested deeper than 64 levels"},
      {nested(100'000), "nested deeper than 64 levels"},
      {std::string(1'000'000, '['), "nested deeper than 64 levels"},
      {object_of(textutil::JSON_MAX_MEMBERS + 1), "more than 10000 members"},
      {"[{\"a\": " + object_of(300'000) + "}]", "more than 10000 members"},
      // Repeated keys count too: each is looked up among the members before it.
      {"{" + std::string("\"a\":0,") + [] {
         // Together with the one before and the one after, this makes 10002 members with the same
         // key.
         std::string s;
         for (int i = 0; i < textutil::JSON_MAX_MEMBERS; ++i) s += "\"a\":0,";
         return s;
       }() + "\"a\":0}",
       "more than 10000 members"},
      {"{", "parse error"},
      {"{\"a\": \"\xff\"}", "parse error"},
      {"1 2", "parse error"},
      {"", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    try {
      textutil::parse_json(c.text);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const textutil::JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    // The non-throwing variant reports the same refusal as a discarded value.
    EXPECT_TRUE(textutil::try_parse_json(c.text).is_discarded());
  }
}

}  // namespace
