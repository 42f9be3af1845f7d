/*
 * Decodes one stored file in a single call into a buffer of its recorded size, and turns every way
 * the result can differ from that size, or from a well-formed stream, into a failure with its own
 * message.
 */
#include "config/assets/brotli_stream.h"

#include <brotli/decode.h>

#include <memory>

namespace mirelon::config {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

core::Status decode_brotli_exact(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
  // The unique_ptr destroys the decoder on every return below; the decoder uses the default
  // allocators.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return core::fail("out of memory for a Brotli decoder");

  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  // Both buffers are passed whole, so one call ends the stream, fills `out`, runs out of input or
  // fails; no loop is needed.
  BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && available_out == 0) {
    // A full buffer may leave the stream's last empty block unread: offer
    // one spare byte, which a stream of exactly this length never uses.
    std::uint8_t spare = 0;
    std::uint8_t* next_spare = &spare;
    std::size_t available_spare = 1;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                           &available_spare, &next_spare, nullptr);
    // The spare byte being taken means the stream holds at least one byte more than `out`.
    if (available_spare == 0) return core::fail("the stream decodes to more bytes than recorded");
  }
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // Success with room left means the stream ended early: 10 bytes decoded into a 12-byte `out`
      // leave available_out at 2.
      if (available_out != 0) return core::fail("the stream decodes to fewer bytes than recorded");
      if (available_in != 0) return core::fail("the stream has bytes after its end");
      return {};
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return core::fail("the stream decodes to more bytes than recorded");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return core::fail("the stream is cut short");
    // The decoder's own error code names the defect in the message.
    case BROTLI_DECODER_RESULT_ERROR:
    default:
      return core::fail(std::string("the stream is corrupt: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace mirelon::config
