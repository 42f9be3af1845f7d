/*
 * Turns raw fuzzer bytes into the steps the dispatch fuzzer runs (command calls, stream pumps,
 * waits for answers, lost streams), and writes inputs in the same layout. read_dispatch_input
 * reads one op byte at a time. Bytes below 0xF0 pick a command from the table, and higher ones
 * name a command or choose a non-call step. read_call then reads a mode byte that picks a typed,
 * JSON, raw or empty body. ByteReader answers zeros past the end, so every input, however short,
 * yields steps. DispatchInputWriter emits bytes in exactly the order these readers consume them,
 * so any change to one side must be made on the other.
 */
#include "fuzz/dispatch_input.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/dispatch/command_table.h"

namespace mirelon::fuzz {
namespace {

using commands::ArgInfo;
using commands::ArgKind;
using Json = nlohmann::json;

// Ops 0xF4 to 0xFF match no branch in read_dispatch_input and are read and skipped.
constexpr std::uint8_t kOwnNameOp = 0xF0;
constexpr std::uint8_t kPumpOp = 0xF1;
constexpr std::uint8_t kSettleOp = 0xF2;
constexpr std::uint8_t kLoseStreamOp = 0xF3;
// any() gives lists and objects children only below this depth, so at depth 3 they come out empty
// and nesting stays bounded.
constexpr std::size_t kMaxDepth = 3;

// A listed header's first byte indexes this array when below 4. The writer's headers() searches
// the same array, so its order is part of the input format.
constexpr std::array<std::string_view, 4> kHeaderNames = {"x-stable-key", "x-clip-id", "x-sample-rate",
                                                          "x-upload-id"};

// Texts the commands give meaning to: stem, song, clip and device ids, the
// reserved channels, stem URLs the fuzz preparer fails, web origins, an
// upload URL, channel strings and header numbers.
constexpr std::array<std::string_view, 41> kTexts = {
    "s0", "s1", "s2", "s3", "__click__", "__cues__", "song-a", "song-b", "",
    "https://stems.example/s0.m4a?sig=1", "https://stems.example/s1.m4a", "https://stems.example/s2.m4a",
    "https://stems.example/fetch-fails.m4a", "https://stems.example/full.m4a", "bad-bytes",
    "fake:a", "fake:b", "fake:gone", "null:default", "intro", "intro%20A", "https://mirelon.example",
    "http://[::1]:8080/", "register", "google", "c0ffee", "ABCDEF", "__CHANNEL__:1", "__CHANNEL__:+7",
    "__CHANNEL__:4294967296", "__CHANNEL__:", "__channel__:1", "48000", "%34%38000", "0", "-1", "+7",
    "4294967296", "x y", "\xC3\xA9t\xC3\xA9", "https://songs.storage.mirelon.test/u/a.m4a?sig=1"};

// Object keys for any(), picked by a byte modulo 15, so random records still use field names the
// commands read.
constexpr std::array<std::string_view, 15> kRecordKeys = {
    "stemId", "url", "volumeDb", "pan", "muted", "outputs", "times", "levels",
    "voices", "freqHz", "amplitude", "durationSec", "soloed", "left", "right"};

// Edge values picked by a byte below 0x80 modulo 16: huge and tiny magnitudes, a denormal, 2^64
// just past the uint64 range, and negative zero.
constexpr std::array<double, 16> kNumbers = {0.0, -1.0, 0.5, 1.0, 2.5, 10.0, 60.0, -100.0, 1e9, 1e300,
                                             -1e300, std::numeric_limits<double>::max(),
                                             std::numeric_limits<double>::denorm_min(), 18446744073709551616.0,
                                             -0.0, 0.001};

// A read cursor over the input. Past the end, u8 answers 0 and take answers an empty span, so no
// read can fail.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool done() const { return at_ >= data_.size(); }
  std::size_t position() const { return at_; }
  std::uint8_t u8() { return at_ < data_.size() ? data_[at_++] : 0; }
  // The low byte is read in its own statement because the two operands of | are unsequenced. For
  // example, bytes 0x34 0x12 give 0x1234.
  std::uint16_t u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | (u8() << 8));
  }
  // Little-endian over eight bytes, with missing bytes read as zero.
  std::uint64_t u64() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{u8()} << (8 * i);
    return value;
  }
  // Clamps the count to what remains: with 10 bytes and at_ at 7, take(5) answers 3 bytes and
  // leaves at_ at 10. The inner min keeps the subtraction from wrapping.
  std::span<const std::uint8_t> take(std::size_t count) {
    count = std::min(count, data_.size() - std::min(at_, data_.size()));
    auto out = data_.subspan(at_, count);
    at_ += count;
    return out;
  }
  std::string text(std::size_t count) {
    const auto bytes = take(count);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Builds argument values from the input: mostly of the kind the command
// reads, sometimes anything at all, sometimes nothing.
class ValueMaker {
 public:
  explicit ValueMaker(ByteReader& in) : in_(in) {}

  // A byte below 0xE0 picks from kTexts modulo 41. From 0xE0 up, a length byte modulo 32 gives up
  // to 31 bytes of its own text.
  std::string text() {
    const std::uint8_t pick = in_.u8();
    if (pick < 0xE0) return std::string(kTexts[pick % kTexts.size()]);
    // Printable ASCII of its own, % and spaces included.
    std::string own = in_.text(in_.u8() % 32);
    // Folds each byte into the printable range 0x20 to 0x7E. Byte 0x00 becomes a space, and 0xFF
    // becomes 0x20 + 255 % 95 = 0x61, an 'a'.
    for (char& c : own) c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 95);
    return own;
  }

  // Below 0x80 the value is an edge value from kNumbers. From 0x80 to 0xBF it is one signed byte,
  // -128 to 127. Above that, eight bytes are read as a double.
  double number() {
    const std::uint8_t pick = in_.u8();
    if (pick < 0x80) return kNumbers[pick % kNumbers.size()];
    if (pick < 0xC0) return static_cast<double>(static_cast<std::int8_t>(in_.u8()));
    // JSON text can hold no NaN and no infinity.
    const double raw = std::bit_cast<double>(in_.u64());
    return std::isfinite(raw) ? raw : 0.0;
  }

  // Values around the range of an unsigned field whose largest value is max: zero, one, max, max +
  // 1, -1, 3.0 written as a float, or a byte. For U64, max + 1 would wrap to 0, so 2^64 is given
  // as a double instead, and case 3 reads a full u64 rather than a u16.
  Json integer(std::uint64_t max) {
    switch (in_.u8() % 8) {
      case 0: return 0;
      case 1: return 1;
      case 2: return max;
      case 3: return max == std::numeric_limits<std::uint64_t>::max() ? Json(in_.u64()) : Json(in_.u16());
      case 4: return -1;
      case 5: return 3.0;  // an integer written with a decimal point
      case 6: return max == std::numeric_limits<std::uint64_t>::max() ? Json(18446744073709551616.0)
                                                                      : Json(max + 1);
      default: return in_.u8();
    }
  }

  // Any JSON value at all, with each list or object holding 0 to 4 members, each built one level
  // deeper.
  Json any(std::size_t depth = 0) {
    switch (in_.u8() % 9) {
      case 0: return nullptr;
      case 1: return false;
      case 2: return true;
      case 3: return static_cast<std::int8_t>(in_.u8());
      case 4: return in_.u64();
      case 5: return number();
      case 6: return text();
      case 7: {
        Json list = Json::array();
        const std::size_t count = depth < kMaxDepth ? in_.u8() % 5 : 0;
        for (std::size_t i = 0; i < count; ++i) list.push_back(any(depth + 1));
        return list;
      }
      default: {
        Json object = Json::object();
        const std::size_t count = depth < kMaxDepth ? in_.u8() % 5 : 0;
        for (std::size_t i = 0; i < count; ++i) {
          object[std::string(kRecordKeys[in_.u8() % kRecordKeys.size()])] = any(depth + 1);
        }
        return object;
      }
    }
  }

  // One field of a record: left out, anything, or made by `typed`.
  template <class Typed>
  void field(Json& object, std::string_view key, Typed typed) {
    // pick % 8 of 0 leaves the field out, 1 fills it with any() starting at depth 1, and 2 to 7
    // use the typed value. So three fields in four carry the kind the command reads. A field left
    // out still consumes its pick byte.
    const std::uint8_t pick = in_.u8();
    if (pick % 8 == 0) return;
    object[std::string(key)] = pick % 8 == 1 ? any(1) : typed();
  }

  // One in four is null. Otherwise it is a pair of output indexes near the u16 range.
  Json outputs() {
    if (in_.u8() % 4 == 0) return nullptr;
    return Json::array({integer(65535), integer(65535)});
  }

  // The fields are read in this fixed order. Reordering them changes which bytes each field takes
  // and breaks existing inputs.
  Json stem_config() {
    Json stem = Json::object();
    field(stem, "stemId", [&] { return Json(text()); });
    field(stem, "url", [&] { return Json(text()); });
    field(stem, "volumeDb", [&] { return Json(number()); });
    field(stem, "pan", [&] { return Json(number()); });
    field(stem, "muted", [&] { return Json(in_.u8() % 2 == 1); });
    field(stem, "outputs", [&] { return outputs(); });
    return stem;
  }

  Json variant_stem() {
    Json stem = Json::object();
    field(stem, "stemId", [&] { return Json(text()); });
    field(stem, "url", [&] { return Json(text()); });
    return stem;
  }

  template <class Make>
  Json list_of(std::size_t count, Make make) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(make());
    return list;
  }

  // Up to 8 times and 8 levels, and up to 3 voices with their own optional fields, followed by the
  // shared mix fields.
  Json click_config() {
    Json click = Json::object();
    field(click, "times", [&] { return list_of(in_.u8() % 9, [&] { return Json(number()); }); });
    field(click, "levels", [&] { return list_of(in_.u8() % 9, [&] { return integer(255); }); });
    field(click, "voices", [&] {
      return list_of(in_.u8() % 4, [&] {
        Json voice = Json::object();
        field(voice, "freqHz", [&] { return Json(number()); });
        field(voice, "amplitude", [&] { return Json(number()); });
        field(voice, "durationSec", [&] { return Json(number()); });
        return voice;
      });
    });
    mix_fields(click);
    return click;
  }

  Json cue_channel_config() {
    Json mix = Json::object();
    mix_fields(mix);
    return mix;
  }

  void mix_fields(Json& object) {
    field(object, "volumeDb", [&] { return Json(number()); });
    field(object, "pan", [&] { return Json(number()); });
    field(object, "muted", [&] { return Json(in_.u8() % 2 == 1); });
    field(object, "soloed", [&] { return Json(in_.u8() % 2 == 1); });
    field(object, "outputs", [&] { return outputs(); });
  }

  // Below 0xC0 the result is a well-formed reserved name, __CHANNEL__:0 to __CHANNEL__:7.
  // Otherwise it is any text, including the malformed channel names in kTexts.
  Json channel() {
    const std::uint8_t pick = in_.u8();
    if (pick < 0xC0) return "__CHANNEL__:" + std::to_string(pick % 8);
    return text();
  }

  // A value of the argument's kind.
  Json keyed(ArgKind kind) {
    // Each kind reads only the bytes it needs. The optional kinds first read a byte that gives
    // null one time in four.
    switch (kind) {
      case ArgKind::Text: return text();
      case ArgKind::OptionalText: return in_.u8() % 4 == 0 ? Json(nullptr) : Json(text());
      case ArgKind::Boolean: return in_.u8() % 2 == 1;
      case ArgKind::Number: return number();
      case ArgKind::OptionalNumber: return in_.u8() % 4 == 0 ? Json(nullptr) : Json(number());
      case ArgKind::U16: return integer(65535);
      case ArgKind::U64: return integer(std::numeric_limits<std::uint64_t>::max());
      case ArgKind::TextList: return list_of(in_.u8() % 6, [&] { return Json(text()); });
      case ArgKind::StemLoadConfigList: {
        // Now and then one stem past the 32 a song may have.
        const std::uint8_t pick = in_.u8();
        // Byte 0xFF gives 33 stem configs. Any other byte gives pick % 5, so 0 to 4.
        return list_of(pick == 0xFF ? 33 : pick % 5, [&] { return stem_config(); });
      }
      case ArgKind::VariantStemList: return list_of(in_.u8() % 5, [&] { return variant_stem(); });
      case ArgKind::OptionalClickConfig: return in_.u8() % 4 == 0 ? Json(nullptr) : click_config();
      case ArgKind::OptionalCueChannelConfig: return in_.u8() % 4 == 0 ? Json(nullptr) : cue_channel_config();
      case ArgKind::Channel: return channel();
      default: return nullptr;  // not keyed
    }
  }

 private:
  // A reference to the caller's reader, so the values and the rest of the call advance one shared
  // position.
  ByteReader& in_;
};

// Header values are bytes: any byte may come, also those that make a header
// count as missing.
std::string header_value(ByteReader& in, ValueMaker& make) {
  // Below 0xC0 the value comes from ValueMaker. Otherwise it is up to 31 raw bytes, left unfolded
  // so control and non-ASCII bytes reach the header parser.
  const std::uint8_t pick = in.u8();
  if (pick < 0xC0) return make.text();
  return in.text(in.u8() % 32);
}

// Reads one pick byte per argument, in the command's argument order. pick % 8 of 0 leaves the
// argument out. Non-keyed arguments become headers, and keyed ones become JSON members, filled by
// any() when pick % 8 is 1.
FuzzCall typed_call(std::string command, std::span<const ArgInfo> args, ByteReader& in) {
  ValueMaker make(in);
  FuzzCall call{std::move(command), shell::Body(), shell::Headers()};
  Json object = Json::object();
  bool raw = false;
  shell::Bytes raw_bytes;
  for (const ArgInfo& arg : args) {
    const std::uint8_t pick = in.u8();
    if (pick % 8 == 0) continue;  // left out
    if (arg.kind == ArgKind::RawBody) {
      // The bytes are read either way, so the following argument starts at the same place whether
      // or not the body ends up raw.
      raw = pick % 8 != 1;  // else the body stays JSON
      const auto bytes = in.take(in.u16());
      raw_bytes.assign(bytes.begin(), bytes.end());
    } else if (!commands::is_keyed(arg.kind)) {
      call.headers.add(std::string(arg.key), header_value(in, make));
    } else {
      object[std::string(arg.key)] = pick % 8 == 1 ? make.any() : make.keyed(arg.kind);
    }
  }
  // A raw body replaces the JSON object, so the keyed arguments read for this call are then
  // dropped.
  call.body = raw ? shell::Body::raw(std::move(raw_bytes)) : shell::Body::json(std::move(object));
  return call;
}

// Reads count name-value pairs. A name byte below 4 picks from kHeaderNames, and any other byte is
// followed by a length byte and that many name bytes. The value is a length byte and its bytes.
shell::Headers listed_headers(std::uint8_t count, ByteReader& in) {
  shell::Headers headers;
  for (std::uint8_t i = 0; i < count; ++i) {
    const std::uint8_t pick = in.u8();
    std::string name = pick < kHeaderNames.size() ? std::string(kHeaderNames[pick]) : in.text(in.u8());
    headers.add(std::move(name), in.text(in.u8()));
  }
  return headers;
}

// A call, or none when its JSON text is not JSON (the shell answers that).
std::optional<FuzzCall> read_call(std::string command, std::span<const ArgInfo> args, ByteReader& in) {
  // The low two bits of mode choose the body: 0 is a typed call whose headers come only from its
  // arguments, 1 is JSON text of a u16 length, 2 is raw bytes of a u16 length, and 3 is no body.
  // Bits 2 to 4 count listed headers, up to 7. For example, 0x0D is JSON with 3 headers.
  const std::uint8_t mode = in.u8();
  if (mode % 4 == 0) return typed_call(std::move(command), args, in);
  FuzzCall call{std::move(command), shell::Body(), shell::Headers()};
  bool parsed = true;
  if (mode % 4 == 1) {
    core::Result<shell::Body> body = shell::parse_json_body(in.text(in.u16()));
    parsed = body.ok();
    if (parsed) call.body = std::move(body).value();
  } else if (mode % 4 == 2) {
    const auto bytes = in.take(in.u16());
    call.body = shell::Body::raw(shell::Bytes(bytes.begin(), bytes.end()));
  }
  // The headers are read even when the JSON failed to parse, so the next op starts after them.
  call.headers = listed_headers((mode >> 2) & 7, in);
  // The caller still counts this call toward kMaxCalls even though no step is kept.
  if (!parsed) return std::nullopt;
  return call;
}

}  // namespace

// Reads ops until the input ends or kMaxCalls call ops have been read. Pump, settle and
// lose-stream steps do not count toward that limit.
std::vector<FuzzStep> read_dispatch_input(std::span<const std::uint8_t> data) {
  const auto table = commands::command_table();
  ByteReader in(data);
  std::vector<FuzzStep> steps;
  std::size_t calls = 0;
  while (!in.done() && calls < kMaxCalls) {
    const std::uint8_t op = in.u8();
    // Ops 0x00 to 0xEF index the command table modulo its size. With 50 entries, op 0x37 (55)
    // picks entry 5.
    if (op < kOwnNameOp) {
      const commands::CommandEntry& entry = table[op % table.size()];
      if (auto call = read_call(std::string(entry.name), entry.arguments(), in)) {
        steps.emplace_back(std::move(*call));
      }
      ++calls;
    } else if (op == kOwnNameOp) {
      // A length byte and that many bytes form the name. An unknown name still gets a call, with
      // no typed arguments, so the dispatcher's answer for unknown commands is exercised.
      std::string name = in.text(in.u8());
      const commands::CommandEntry* entry = commands::find_command(name);
      const auto args = entry != nullptr ? entry->arguments() : std::span<const ArgInfo>();
      if (auto call = read_call(std::move(name), args, in)) steps.emplace_back(std::move(*call));
      ++calls;
    } else if (op == kPumpOp) {
      // The u16 is reduced modulo kMaxPumpFrames + 1, so a pump never renders more than
      // kMaxPumpFrames frames.
      steps.emplace_back(PumpStream{static_cast<std::uint16_t>(in.u16() % (kMaxPumpFrames + 1))});
    } else if (op == kSettleOp) {
      steps.emplace_back(SettleCalls{});
    } else if (op == kLoseStreamOp) {
      steps.emplace_back(LoseStream{});
    }
  }
  return steps;
}

// --- Writer ---

void DispatchInputWriter::u16(std::uint16_t value) {
  // Low byte first, as ByteReader::u16 reads it.
  u8(static_cast<std::uint8_t>(value & 0xFF));
  u8(static_cast<std::uint8_t>(value >> 8));
}

void DispatchInputWriter::text8(std::string_view text) {
  // A length byte, then at most 255 bytes. Longer text is cut so the length byte stays true.
  u8(static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 0xFF)));
  bytes_.insert(bytes_.end(), text.begin(), text.begin() + std::min<std::size_t>(text.size(), 0xFF));
}

// A command in the table goes out as its index. Any other name goes out as 0xF0 followed by its
// text.
void DispatchInputWriter::op_for(std::string_view command) {
  const auto table = commands::command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == command) {
      u8(static_cast<std::uint8_t>(i));
      return;
    }
  }
  u8(kOwnNameOp);
  text8(command);
}

// A known name goes out as its index in kHeaderNames. Any other name goes out as 0xFF, which the
// reader treats as a name given in full, followed by the name text. The value always follows as
// text.
void DispatchInputWriter::headers(const std::vector<shell::Header>& list) {
  for (const shell::Header& header : list) {
    std::size_t known = 0;
    while (known < kHeaderNames.size() && kHeaderNames[known] != header.name) ++known;
    if (known < kHeaderNames.size()) {
      u8(static_cast<std::uint8_t>(known));
    } else {
      u8(0xFF);
      text8(header.name);
    }
    text8(header.value);
  }
}

DispatchInputWriter& DispatchInputWriter::json(std::string_view command, std::string_view body_text,
                                               const std::vector<shell::Header>& list) {
  op_for(command);
  // Mode 1 with the header count in bits 2 to 4, capped at 7. Two headers, for example, give 1 | 8
  // = 0x09.
  u8(static_cast<std::uint8_t>(1 | (std::min<std::size_t>(list.size(), 7) << 2)));
  const std::size_t count = std::min<std::size_t>(body_text.size(), 0xFFFF);
  u16(static_cast<std::uint16_t>(count));
  // The body is cut at 65535 bytes, matching the u16 length just written.
  bytes_.insert(bytes_.end(), body_text.begin(), body_text.begin() + static_cast<std::ptrdiff_t>(count));
  headers(list);
  return *this;
}

DispatchInputWriter& DispatchInputWriter::raw(std::string_view command, std::span<const std::uint8_t> body,
                                              const std::vector<shell::Header>& list) {
  op_for(command);
  // Mode 2 selects a raw body, with the same header-count bits as JSON.
  u8(static_cast<std::uint8_t>(2 | (std::min<std::size_t>(list.size(), 7) << 2)));
  const std::size_t count = std::min<std::size_t>(body.size(), 0xFFFF);
  u16(static_cast<std::uint16_t>(count));
  bytes_.insert(bytes_.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(count));
  headers(list);
  return *this;
}

DispatchInputWriter& DispatchInputWriter::typed(std::string_view command,
                                                std::span<const std::uint8_t> choices) {
  op_for(command);
  // Mode 0 selects a typed call, whose body and headers the generator builds from the choices.
  u8(0);
  // Exactly the bytes the generator takes, the choices padded with zeros
  // (which it would read past the end), so that the next step starts where
  // the reader will look for it.
  std::vector<std::uint8_t> padded(choices.begin(), choices.end());
  padded.resize(padded.size() + 4096, 0);
  const commands::CommandEntry* entry = commands::find_command(command);
  ByteReader in(padded);
  const auto args = entry != nullptr ? entry->arguments() : std::span<const ArgInfo>();
  (void)typed_call(std::string(command), args, in);
  // Copies exactly the consumed bytes. Zeros past the given choices are those the reader would
  // have read past the end anyway.
  bytes_.insert(bytes_.end(), padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(in.position()));
  return *this;
}

DispatchInputWriter& DispatchInputWriter::unknown(std::string_view name) {
  u8(kOwnNameOp);
  text8(name);
  // Mode 3 means no body, and (3 >> 2) & 7 = 0 listed headers.
  u8(3);
  return *this;
}

DispatchInputWriter& DispatchInputWriter::pump(std::uint16_t frames) {
  u8(kPumpOp);
  // The reader reduces this modulo kMaxPumpFrames + 1, so larger counts wrap rather than being
  // kept.
  u16(frames);
  return *this;
}

DispatchInputWriter& DispatchInputWriter::settle() {
  u8(kSettleOp);
  return *this;
}

DispatchInputWriter& DispatchInputWriter::lose_stream() {
  u8(kLoseStreamOp);
  return *this;
}

}  // namespace mirelon::fuzz
