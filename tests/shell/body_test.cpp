/*
 * Tests Body, which holds either raw bytes or a JSON value. The accessor for the kind a body does
 * not hold returns null, and a default Body holds an empty JSON object. parse_json_body turns text
 * into a JSON body or an error text, and refuses nesting past kMaxJsonDepth before parsing, not
 * counting brackets inside strings.
 */
#include "shell/api/body.h"

#include <gtest/gtest.h>

namespace mirelon::shell {
namespace {

TEST(Body, KindIsKeptApartFromContent) {
  // An empty byte vector still makes a raw body: the kind is not inferred from the content.
  const Body empty_raw = Body::raw({});
  EXPECT_TRUE(empty_raw.is_raw());
  ASSERT_NE(empty_raw.raw_bytes(), nullptr);
  EXPECT_TRUE(empty_raw.raw_bytes()->empty());
  EXPECT_EQ(empty_raw.json_value(), nullptr);

  // A JSON array of small numbers is still JSON, never bytes.
  const Body array = Body::json(nlohmann::json::array({1, 2, 3}));
  EXPECT_FALSE(array.is_raw());
  EXPECT_EQ(array.raw_bytes(), nullptr);
  ASSERT_NE(array.json_value(), nullptr);
  EXPECT_EQ(*array.json_value(), nlohmann::json::array({1, 2, 3}));

  // A JSON null is a JSON body, so json_value is non-null here and points to a null.
  const Body null_body = Body::json(nullptr);
  EXPECT_FALSE(null_body.is_raw());
  EXPECT_TRUE(null_body.json_value()->is_null());

  const Body none;
  ASSERT_NE(none.json_value(), nullptr);
  EXPECT_EQ(*none.json_value(), nlohmann::json::object());
}

TEST(Body, RawBytesMoveOutAndTheKindStays) {
  Body body = Body::raw({0x00, 0xFF, 0x7F});
  // take_raw_bytes moves the bytes out, leaving the body empty but still raw.
  EXPECT_EQ(body.take_raw_bytes(), (Bytes{0x00, 0xFF, 0x7F}));
  EXPECT_TRUE(body.is_raw());
  EXPECT_TRUE(body.raw_bytes()->empty());

  Body json = Body::json({{"a", 1}});
  // On a JSON body take_raw_bytes returns nothing and leaves the JSON unchanged.
  EXPECT_TRUE(json.take_raw_bytes().empty());
  EXPECT_EQ(*json.json_value(), (nlohmann::json{{"a", 1}}));
}

TEST(Body, ParsesJsonTextOrExplainsWhyNot) {
  core::Result<Body> object = parse_json_body(R"({"db": -6, "stemId": "drums"})");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(*object->json_value(), (nlohmann::json{{"db", -6}, {"stemId", "drums"}}));

  core::Result<Body> number = parse_json_body("3");
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(*number->json_value(), 3);

  // Each text fails for its own reason: empty, unclosed, missing value, truncated literal, a
  // second value after the first, and a byte that is not UTF-8. Every error carries the prefix
  // followed by nlohmann's parse_error text.
  for (const char* text : {"", "{", "{\"a\":}", "nul", "{} {}", "\xff"}) {
    SCOPED_TRACE(text);
    core::Result<Body> bad = parse_json_body(text);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().text.starts_with("invalid JSON body: [json.exception.parse_error."))
        << bad.error().text;
  }
}

// nested_arrays(2) gives "[[]]", one bracket pair per level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Body, RefusesJsonNestedPastTheLimitBeforeParsingIt) {
  // Exactly kMaxJsonDepth levels still parse.
  core::Result<Body> deepest = parse_json_body(nested_arrays(kMaxJsonDepth));
  ASSERT_TRUE(deepest.ok()) << deepest.error().text;

  // A page's body nested 100,000 levels: one clear error, no recursion.
  for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
    core::Result<Body> deep = parse_json_body(nested_arrays(depth));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().text, "invalid JSON body: JSON nested deeper than 512 levels");
  }
  // The object around the deepest allowed arrays adds one level, one past the limit.
  const std::string deep_object = "{\"a\":" + nested_arrays(kMaxJsonDepth) + "}";
  EXPECT_FALSE(parse_json_body(deep_object).ok());

  // Brackets inside strings, escaped quotes among them, are no nesting.
  const std::string in_strings = "[\"" + std::string(1000, '[') + "\\\"{{{\"]";
  core::Result<Body> strings = parse_json_body(in_strings);
  ASSERT_TRUE(strings.ok()) << strings.error().text;
  EXPECT_EQ(strings->json_value()->at(0).get<std::string>().size(), 1004u);
}

}  // namespace
}  // namespace mirelon::shell
