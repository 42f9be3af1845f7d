/*
 * Checks the argument readers, which read each record either from an object keyed by field name or
 * from an array holding the fields in declared order, where trailing fields with defaults may be
 * left out. Each bad input must give one exact text, so the tests pin which problem wins when
 * several are present: present keys are converted in ascending byte order, then absent required
 * fields are reported in declaration order. read_ok covers inputs that must read; check_cases
 * takes a reader, an input and the expected error text, or "ok" where reading succeeds.
 */
#include "commands/records/argument_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/commands/records/read_outcome.h"

namespace mirelon::commands {
namespace {

using records_test::check_cases;
using records_test::read_outcome;

// Parses the text and reads a T; on failure it fails the test with the reader's error text and
// returns a default T, so the comparison that follows still runs and reports the difference.
template <class T>
T read_ok(std::string_view text) {
  auto read = read_json<T>(nlohmann::json::parse(text));
  EXPECT_TRUE(read.ok()) << text << ": " << (read.ok() ? "" : read.error().text);
  return read.ok() ? std::move(read).value() : T{};
}

// One reader per record type, and per list or optional of it, for check_cases.
constexpr auto kStem = read_outcome<StemLoadConfig>;
constexpr auto kStems = read_outcome<std::vector<StemLoadConfig>>;
constexpr auto kVariant = read_outcome<VariantStem>;
constexpr auto kVariants = read_outcome<std::vector<VariantStem>>;
constexpr auto kVoice = read_outcome<ClickVoice>;
constexpr auto kClick = read_outcome<ClickConfig>;
constexpr auto kOptionalClick = read_outcome<std::optional<ClickConfig>>;
constexpr auto kCue = read_outcome<CueChannelConfig>;
constexpr auto kOptionalCue = read_outcome<std::optional<CueChannelConfig>>;

// Only stemId and url are required; volumeDb and pan default to 0, muted to false and outputs to
// none, and an outputs of null reads as absent. Key names match exactly, so "Url" is an unknown
// key and its number is never checked.
TEST(StemLoadConfigRead, DefaultsInBothForms) {
  const StemLoadConfig expected{"drums", "https://x/d.m4a", 0.0, 0.0, false, std::nullopt};
  EXPECT_EQ(read_ok<StemLoadConfig>(R"({"stemId":"drums","url":"https://x/d.m4a"})"), expected);
  EXPECT_EQ(read_ok<StemLoadConfig>(R"(["drums","https://x/d.m4a"])"), expected);
  EXPECT_EQ(read_ok<StemLoadConfig>(R"({"stemId":"drums","url":"https://x/d.m4a","outputs":null})"),
            expected);
  // Unknown keys read as if absent.
  EXPECT_EQ(read_ok<StemLoadConfig>(
                R"({"soloed":true,"stemId":"drums","Url":5,"url":"https://x/d.m4a","zz":{}})"),
            expected);
}

// Whole numbers are accepted for float fields, so -6 reads as -6.0 in both forms, and object keys
// may come in any order; outputs takes both ends of its range, 0 and 65535.
TEST(StemLoadConfigRead, EveryField) {
  const StemLoadConfig expected{"bass", "u", -6.0, 0.25, true, OutputPair{2, 3}};
  EXPECT_EQ(read_ok<StemLoadConfig>(
                R"({"outputs":[2,3],"muted":true,"pan":0.25,"volumeDb":-6,"url":"u","stemId":"bass"})"),
            expected);
  EXPECT_EQ(read_ok<StemLoadConfig>(R"(["bass","u",-6,0.25,true,[2,3]])"), expected);
  EXPECT_EQ(read_ok<StemLoadConfig>(R"(["bass","u",-6.0,0.25,true,[2,3]])"), expected);
  const StemLoadConfig edge{"e", "u", 0.0, 0.0, false, OutputPair{0, 65535}};
  EXPECT_EQ(read_ok<StemLoadConfig>(R"({"stemId":"e","url":"u","outputs":[0,65535]})"), edge);
  // Trailing optional fields of the array form take their defaults.
  const StemLoadConfig partial{"p", "u", -3.0, 0.0, false, std::nullopt};
  EXPECT_EQ(read_ok<StemLoadConfig>(R"(["p","u",-3])"), partial);
}

// Worked cases of the byte order: in the second case pan sorts before stemId and url, so "left" is
// reported though url, first in the text, is also wrong; in the third, muted sorts before stemId,
// so the boolean error wins. A defaulted field such as volumeDb or muted still refuses null,
// unlike outputs.
TEST(StemLoadConfigRead, Failures) {
  // outputs must hold exactly two whole numbers from 0 to 65535: a float such as 1.0 is refused
  // even when whole, a short array reports the length 2 it expects, a long one reports fewer
  // elements, and elements are checked in order, so in [1,"x",3] the string fails first. In the
  // array form, fewer than two fields reports all 6 elements, while a bad element comes before a
  // too-long length, as with "x" in a seven-element array.
  check_cases({
      // Present keys are converted, in ascending byte order, before absent
      // fields are looked for.
      {kStem, R"({"pan":"left","url":"u"})", R"(invalid type: string "left", expected f64)"},
      {kStem, R"({"url":1,"pan":"left","stemId":"a"})", R"(invalid type: string "left", expected f64)"},
      {kStem, R"({"stemId":5,"muted":"no"})", R"(invalid type: string "no", expected a boolean)"},
      {kStem, R"({"url":1,"stemId":"a"})", "invalid type: integer `1`, expected a string"},
      {kStem, R"({"stemId":"a","url":null})", "invalid type: null, expected a string"},
      {kStem, "{}", "missing field `stemId`"},
      {kStem, R"({"url":"u"})", "missing field `stemId`"},
      {kStem, R"({"stemId":"a"})", "missing field `url`"},
      {kStem, R"({"stemId":"a","Url":"u"})", "missing field `url`"},
      // null is no number, not even for a field with a default.
      {kStem, R"({"stemId":"a","url":"u","volumeDb":null})", "invalid type: null, expected f64"},
      {kStem, R"({"stemId":"a","url":"u","muted":null})", "invalid type: null, expected a boolean"},
      {kStem, R"({"stemId":"a","url":"u","muted":1})", "invalid type: integer `1`, expected a boolean"},
      // outputs
      {kStem, R"({"stemId":"a","url":"u","outputs":[1,2,3]})",
       "invalid length 3, expected fewer elements in array"},
      {kStem, R"({"stemId":"a","url":"u","outputs":[1]})", "invalid length 1, expected an array of length 2"},
      {kStem, R"({"stemId":"a","url":"u","outputs":[]})", "invalid length 0, expected an array of length 2"},
      {kStem, R"({"stemId":"a","url":"u","outputs":[1,65536]})", "invalid value: integer `65536`, expected u16"},
      {kStem, R"({"stemId":"a","url":"u","outputs":[-1,2]})", "invalid value: integer `-1`, expected u16"},
      {kStem, R"({"stemId":"a","url":"u","outputs":[1.0,2]})", "invalid type: floating point `1.0`, expected u16"},
      {kStem, R"({"stemId":"a","url":"u","outputs":["x"]})", R"(invalid type: string "x", expected u16)"},
      {kStem, R"({"stemId":"a","url":"u","outputs":[1,"x",3]})", R"(invalid type: string "x", expected u16)"},
      {kStem, R"({"stemId":"a","url":"u","outputs":{"left":1}})", "invalid type: map, expected an array of length 2"},
      {kStem, R"({"stemId":"a","url":"u","outputs":"1,2"})", R"(invalid type: string "1,2", expected an array of length 2)"},
      {kStem, R"({"stemId":"a","url":"u","outputs":3})", "invalid type: integer `3`, expected an array of length 2"},
      // The array form.
      {kStem, R"(["a"])", "invalid length 1, expected struct StemLoadConfig with 6 elements"},
      {kStem, "[]", "invalid length 0, expected struct StemLoadConfig with 6 elements"},
      {kStem, R"(["a","u",0,0,false,null,"x"])", "invalid length 7, expected fewer elements in array"},
      {kStem, R"(["a","u",0,0,false,null])", "ok"},
      {kStem, "[1]", "invalid type: integer `1`, expected a string"},
      {kStem, R"(["a","u","x",0,0,0,0])", R"(invalid type: string "x", expected f64)"},
      {kStem, R"(["a","u",0,0,false,[1]])", "invalid length 1, expected an array of length 2"},
      // Neither an object nor an array.
      {kStem, R"("drums")", R"(invalid type: string "drums", expected struct StemLoadConfig)"},
      {kStem, "null", "invalid type: null, expected struct StemLoadConfig"},
      {kStem, "7", "invalid type: integer `7`, expected struct StemLoadConfig"},
      {kStem, "true", "invalid type: boolean `true`, expected struct StemLoadConfig"},
  });
}

// A list takes items in either form; an item's error is reported as it stands, with no position,
// and an object or null where the list should be fails as no sequence.
TEST(StemLoadConfigRead, Lists) {
  check_cases({
      {kStems, "[]", "ok"},
      {kStems, R"([{"stemId":"a","url":"u"},["b","v",1.5]])", "ok"},
      {kStems, R"(["drums"])", R"(invalid type: string "drums", expected struct StemLoadConfig)"},
      {kStems, R"([{"stemId":"a","url":"u"},["b"]])",
       "invalid length 1, expected struct StemLoadConfig with 6 elements"},
      {kStems, R"({"stemId":"a","url":"u"})", "invalid type: map, expected a sequence"},
      {kStems, "null", "invalid type: null, expected a sequence"},
  });
  const auto stems = read_ok<std::vector<StemLoadConfig>>(R"([{"stemId":"a","url":"u"},["b","v",1.5]])");
  ASSERT_EQ(stems.size(), 2u);
  // The array item ["b","v",1.5] sets volumeDb to 1.5 and leaves the other fields at their
  // defaults.
  EXPECT_EQ(stems[1], (StemLoadConfig{"b", "v", 1.5, 0.0, false, std::nullopt}));
}

// Both fields are required in either form, so the array form holds exactly two elements; an
// unknown key such as "x" in the object is skipped.
TEST(VariantStemRead, FormsAndFailures) {
  const VariantStem expected{"keys", "https://x/k2.m4a"};
  EXPECT_EQ(read_ok<VariantStem>(R"({"url":"https://x/k2.m4a","stemId":"keys","x":1})"), expected);
  EXPECT_EQ(read_ok<VariantStem>(R"(["keys","https://x/k2.m4a"])"), expected);
  check_cases({
      {kVariant, R"(["a"])", "invalid length 1, expected struct VariantStem with 2 elements"},
      {kVariant, "[]", "invalid length 0, expected struct VariantStem with 2 elements"},
      {kVariant, R"(["a","u","x"])", "invalid length 3, expected fewer elements in array"},
      {kVariant, R"({"url":"u"})", "missing field `stemId`"},
      {kVariant, R"({"stemId":"a"})", "missing field `url`"},
      {kVariant, R"({"stemId":null,"url":"u"})", "invalid type: null, expected a string"},
      {kVariant, "1", "invalid type: integer `1`, expected struct VariantStem"},
      {kVariants, "[1]", "invalid type: integer `1`, expected struct VariantStem"},
      {kVariants, R"([["a","u"],{"stemId":"b","url":"v"}])", "ok"},
      {kVariants, R"("a")", R"(invalid type: string "a", expected a sequence)"},
  });
}

// All three fields are required, so the array form needs exactly three elements. In
// {"freqHz":"y","amplitude":"x"} amplitude sorts first, so "x" is the reported string; missing
// fields go by declaration order: freqHz, then amplitude, then durationSec.
TEST(ClickVoiceRead, FormsAndFailures) {
  const ClickVoice expected{1000.0, 0.5, 0.01};
  EXPECT_EQ(read_ok<ClickVoice>(R"({"freqHz":1000,"amplitude":0.5,"durationSec":0.01})"), expected);
  EXPECT_EQ(read_ok<ClickVoice>("[1000,0.5,0.01]"), expected);
  check_cases({
      {kVoice, "{}", "missing field `freqHz`"},
      {kVoice, R"({"freqHz":1000,"amplitude":0.5})", "missing field `durationSec`"},
      {kVoice, R"({"freqHz":1000,"durationSec":0.5})", "missing field `amplitude`"},
      {kVoice, R"({"freqHz":"y","amplitude":"x"})", R"(invalid type: string "x", expected f64)"},
      {kVoice, R"({"freqHz":1000,"amplitude":0.5,"durationSec":null})", "invalid type: null, expected f64"},
      {kVoice, "[1,2]", "invalid length 2, expected struct ClickVoice with 3 elements"},
      {kVoice, "[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
      {kVoice, R"("x")", R"(invalid type: string "x", expected struct ClickVoice)"},
  });
}

// One voices list mixes object and array items; the array form has eight positions: times, levels,
// voices, volumeDb, pan, muted, soloed, outputs.
TEST(ClickConfigRead, EveryField) {
  const ClickConfig expected{{0.0, 0.5, 1.0}, {0, 1, 255}, {{1000.0, 0.5, 0.01}, {800.0, 1.0, 0.02}},
                             -3.0, -1.0, true, true, OutputPair{4, 5}};
  EXPECT_EQ(read_ok<ClickConfig>(R"({"times":[0,0.5,1],"levels":[0,1,255],
      "voices":[{"freqHz":1000,"amplitude":0.5,"durationSec":0.01},[800,1,0.02]],
      "volumeDb":-3,"pan":-1,"muted":true,"soloed":true,"outputs":[4,5]})"),
            expected);
  EXPECT_EQ(read_ok<ClickConfig>(
                R"([[0,0.5,1],[0,1,255],[[1000,0.5,0.01],[800,1,0.02]],-3,-1,true,true,[4,5]])"),
            expected);
  // Only times, levels and voices are required, and each may be empty.
  const ClickConfig minimal{{}, {}, {}, 0.0, 0.0, false, false, std::nullopt};
  EXPECT_EQ(read_ok<ClickConfig>(R"({"times":[],"levels":[],"voices":[]})"), minimal);
  EXPECT_EQ(read_ok<ClickConfig>("[[],[],[]]"), minimal);
}

// levels are whole numbers from 0 to 255, so 2e0 is refused as a float and shown as 2.0 in the
// text. Missing fields go by declaration order, so {} reports times though levels sorts first. An
// optional config reads null as none, but any other value must read as a full config, so {} still
// fails on times.
TEST(ClickConfigRead, Failures) {
  check_cases({
      {kClick, "{}", "missing field `times`"},
      {kClick, R"({"levels":[],"voices":[]})", "missing field `times`"},
      {kClick, R"({"times":[]})", "missing field `levels`"},
      {kClick, R"({"times":[],"levels":[]})", "missing field `voices`"},
      {kClick, R"({"times":[],"levels":[255],"voices":[]})", "ok"},
      {kClick, R"({"times":[],"levels":[256],"voices":[]})", "invalid value: integer `256`, expected u8"},
      {kClick, R"({"times":[],"levels":[-1],"voices":[]})", "invalid value: integer `-1`, expected u8"},
      {kClick, R"({"times":[],"levels":[1.0],"voices":[]})", "invalid type: floating point `1.0`, expected u8"},
      {kClick, R"({"times":[],"levels":[2e0],"voices":[]})", "invalid type: floating point `2.0`, expected u8"},
      {kClick, R"({"times":[1,"x"],"levels":[],"voices":[]})", R"(invalid type: string "x", expected f64)"},
      {kClick, R"({"times":{},"levels":[],"voices":[]})", "invalid type: map, expected a sequence"},
      {kClick, R"({"times":[],"levels":[],"voices":["x"]})", R"(invalid type: string "x", expected struct ClickVoice)"},
      {kClick, R"({"times":[],"levels":[],"voices":[[1,2]]})",
       "invalid length 2, expected struct ClickVoice with 3 elements"},
      {kClick, R"({"times":[],"levels":[],"voices":[{"freqHz":1}]})", "missing field `amplitude`"},
      // "levels" sorts before "times" and "voices".
      {kClick, R"({"voices":"x","levels":"y"})", R"(invalid type: string "y", expected a sequence)"},
      {kClick, R"({"times":[],"levels":[],"voices":[],"soloed":1})", "invalid type: integer `1`, expected a boolean"},
      {kClick, R"({"times":[],"levels":[],"voices":[],"outputs":[1]})",
       "invalid length 1, expected an array of length 2"},
      {kClick, "[[],[]]", "invalid length 2, expected struct ClickConfig with 8 elements"},
      {kClick, "[[],[],[],0,0,false,false,null,1]", "invalid length 9, expected fewer elements in array"},
      {kClick, "[[],[],[],0,0,false,false,null]", "ok"},
      {kClick, "0.5", "invalid type: floating point `0.5`, expected struct ClickConfig"},
      {kOptionalClick, "null", "ok"},
      {kOptionalClick, R"("x")", R"(invalid type: string "x", expected struct ClickConfig)"},
      {kOptionalClick, "{}", "missing field `times`"},
  });
  // null gives an empty optional rather than an error.
  EXPECT_EQ(read_ok<std::optional<ClickConfig>>("null"), std::nullopt);
}

// Every field has a default, so {} and [] both read as the default config, and inside an optional
// [] gives that config rather than none; the array form takes at most five elements.
TEST(CueChannelConfigRead, FormsAndFailures) {
  const CueChannelConfig defaults{};
  EXPECT_EQ(read_ok<CueChannelConfig>("{}"), defaults);
  EXPECT_EQ(read_ok<CueChannelConfig>("[]"), defaults);
  const CueChannelConfig full{-6.0, 0.5, true, true, OutputPair{2, 3}};
  EXPECT_EQ(read_ok<CueChannelConfig>("[-6,0.5,true,true,[2,3]]"), full);
  EXPECT_EQ(read_ok<CueChannelConfig>(
                R"({"soloed":true,"muted":true,"pan":0.5,"volumeDb":-6,"outputs":[2,3]})"),
            full);
  // A one-element array sets only volumeDb.
  EXPECT_EQ(read_ok<CueChannelConfig>("[-6]"), (CueChannelConfig{-6.0, 0.0, false, false, std::nullopt}));
  EXPECT_EQ(read_ok<std::optional<CueChannelConfig>>("null"), std::nullopt);
  EXPECT_EQ(read_ok<std::optional<CueChannelConfig>>("[]"), defaults);
  // In the case with two bad strings, pan sorts before volumeDb, so "y" is reported; pan refuses
  // null even though it has a default.
  check_cases({
      {kCue, "[0,0,false,false,null,1]", "invalid length 6, expected fewer elements in array"},
      {kCue, R"("x")", R"(invalid type: string "x", expected struct CueChannelConfig)"},
      {kCue, R"({"pan":null})", "invalid type: null, expected f64"},
      {kCue, R"({"volumeDb":"x","pan":"y"})", R"(invalid type: string "y", expected f64)"},
      {kCue, R"({"outputs":[0,1,2]})", "invalid length 3, expected fewer elements in array"},
      {kOptionalCue, "true", "invalid type: boolean `true`, expected struct CueChannelConfig"},
  });
}

}  // namespace
}  // namespace mirelon::commands
