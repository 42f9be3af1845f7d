#pragma once
// The dispatch fuzzer's input: a short script of command calls and of what
// the render thread and the device do between them. The reader turns any
// bytes into a script; the writer builds the seed scripts, so both sides of
// the format live here.
//
//   input := step*            (at most kMaxCalls calls; the rest is ignored)
//   step  := 0x00..0xEF call  the command command_table()[op % 47]
//          | 0xF0 u8:n name[n] call   a name of its own (mostly unknown)
//          | 0xF1 u16:frames  render the newest stream (at most 4096 frames)
//          | 0xF2             wait until every call so far is answered
//          | 0xF3             the newest stream's device is lost
//   call  := mode:u8 ...
//     mode % 4 == 0  typed: each of the command's arguments in reading order
//                    from a generator that mostly writes the right kind
//                    (keys, headers and the raw body alike; see typed_body)
//     mode % 4 == 1  u16:n text[n]: a JSON body as the page sends it; text
//                    that is not JSON is the shell's to answer, and skipped
//     mode % 4 == 2  u16:n bytes[n]: a raw body
//     mode % 4 == 3  the empty JSON object
//     modes 1 to 3 then take (mode >> 2) & 7 headers: u8:name (0 to 3 the
//     four known header names, else u8:n name[n]) u8:n value[n]
//
// Numbers are little-endian; bytes past the end read as zeros.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/api/body.h"
#include "shell/api/headers.h"

namespace mirelon::fuzz {

inline constexpr std::size_t kMaxCalls = 48;
inline constexpr std::uint16_t kMaxPumpFrames = 4096;

struct FuzzCall {
  std::string command;
  shell::Body body;
  shell::Headers headers;
};
struct PumpStream {
  std::uint16_t frames = 0;
};
struct SettleCalls {};
struct LoseStream {};

using FuzzStep = std::variant<FuzzCall, PumpStream, SettleCalls, LoseStream>;

// Any bytes; never throws but std::bad_alloc.
std::vector<FuzzStep> read_dispatch_input(std::span<const std::uint8_t> data);

// Writes inputs in the format above, for the seed corpus.
class DispatchInputWriter {
 public:
  // A call of a table command with a JSON body written as text.
  DispatchInputWriter& json(std::string_view command, std::string_view body_text,
                            const std::vector<shell::Header>& headers = {});
  // A call of a table command with a raw body.
  DispatchInputWriter& raw(std::string_view command, std::span<const std::uint8_t> body,
                           const std::vector<shell::Header>& headers = {});
  // A typed call whose generator reads `choices`.
  DispatchInputWriter& typed(std::string_view command, std::span<const std::uint8_t> choices);
  // A call of a name that is none of the table's, with the empty object.
  DispatchInputWriter& unknown(std::string_view name);
  DispatchInputWriter& pump(std::uint16_t frames);
  DispatchInputWriter& settle();
  DispatchInputWriter& lose_stream();

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void op_for(std::string_view command);
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value);
  void text8(std::string_view text);
  void headers(const std::vector<shell::Header>& headers);

  std::vector<std::uint8_t> bytes_;
};

}  // namespace mirelon::fuzz
