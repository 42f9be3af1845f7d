/*
 * Opens a demuxer on the in-memory bytes and takes its default audio track. It builds a DecodePlan
 * from the track's rate, the MP4 priming, the stated length and the frame ceiling, then opens a
 * decoder for that track. The loop reads packets, sends each of the track's packets to the decoder
 * and drains every ready frame, folded to stereo, into a DecodePipeline that trims, resamples and
 * feeds the sink. At end of stream a null packet flushes the decoder. guarded_decode turns thrown
 * exceptions into errors, and decode_stem relabels a failure with no code of its own as
 * DecodeFailed.
 */
#include "core/decode/decode_stem.h"

#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "core/base/diagnostics.h"
#include "core/decode/decode_pipeline.h"
#include "core/decode/ffmpeg_error.h"
#include "core/decode/ffmpeg_handles.h"
#include "core/decode/frame_ceiling.h"
#include "core/decode/mp4_boxes.h"
#include "core/decode/sample_sink.h"
#include "core/decode/stem_decoder.h"
#include "core/decode/stem_demuxer.h"
#include "core/decode/stereo_fold.h"

extern "C" {
#include <libavutil/log.h>
}

namespace mirelon::core {
namespace {

// FFmpeg's own log would print its warnings about damaged stems to standard
// error; only our diagnostics belong there.
void silence_ffmpeg_log() {
  static std::once_flag once;
  // The callback is process-wide, so it is installed once for all decodes, by whichever thread
  // comes first.
  std::call_once(once, [] { av_log_set_callback([](void*, int, const char*, va_list) {}); });
}

// Hands every frame the decoder has ready to the pipeline. Answers the
// decoder's error code (0 when it merely needs more input or has drained)
// and the pipeline's failure apart.
struct Drained {
  int decode_error = 0;
  Status status;
};

Drained drain_frames(StemDecoder& decoder, AVFrame& frame, std::vector<float>& scratch,
                     DecodePipeline& pipeline) {
  for (;;) {
    const int received = decoder.receive(frame);
    // Neither is an error here: the decoder wants another packet or has nothing more, and the
    // caller decides what to send next.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
    if (received < 0) return {received, {}};
    const std::uint32_t rate =
        frame.sample_rate > 0 ? static_cast<std::uint32_t>(frame.sample_rate) : decoder.sample_rate();
    Status folded = fold_to_stereo(frame, scratch);
    // The samples now live in scratch, so the frame is released at once; scratch is reused for the
    // next frame.
    av_frame_unref(&frame);
    if (!folded) return {0, std::move(folded)};
    if (Status pushed = pipeline.push(scratch, rate); !pushed) return {0, std::move(pushed)};
  }
}

// The decoder ran out of memory: not a damaged packet to skip, since
// skipping it would cut audio out of a sound file.
bool is_out_of_memory(int error) noexcept { return error == AVERROR(ENOMEM); }

void report_bad_packet(int error) {
  diagnostic("[native-audio] decode packet error (skipping): " + ffmpeg_error_text(error));
}

DecodeOutcome decode(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                     const CancelToken& cancel, DecodeSink& sink) {
  auto opened = StemDemuxer::open(bytes);
  if (!opened) return fail(std::move(opened).error());
  StemDemuxer& demuxer = *opened;

  const AVStream* track = demuxer.default_audio_track();
  if (track == nullptr) return fail("no audio track");
  if (track->codecpar == nullptr || track->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return fail("no audio codec params");
  }
  if (track->codecpar->sample_rate <= 0) return fail("no sample rate");

  DecodePlan plan;
  plan.stream_rate = static_cast<std::uint32_t>(track->codecpar->sample_rate);
  plan.requested_rate = output_rate;
  // Only an MP4 passes its track id; other containers pass none.
  plan.priming = mp4_priming(bytes, demuxer.is_mp4() ? std::optional(static_cast<std::uint32_t>(track->id))
                                                     : std::nullopt);
  plan.length = demuxer.stated_length(*track);
  plan.ceiling = frame_ceiling(*track->codecpar, bytes.size());

  auto decoder = StemDecoder::open(*track);
  if (!decoder) return fail(std::move(decoder).error());
  // The discard is set only once the decoder has opened; the stream_index check below still skips
  // any packet of another stream.
  demuxer.discard_all_but(*track);

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  std::vector<float> scratch;
  DecodePipeline pipeline(plan, sink);

  bool end_of_stream = false;
  while (!end_of_stream) {
    if (cancel.cancelled()) return fail(cancelled_error());
    // Reading stops once N frames are decoded; end_of_stream stays false, so the flush below does
    // not run.
    if (pipeline.reached_length()) break;
    const int read = demuxer.read_packet(*packet);
    if (read == AVERROR_EOF) {
      end_of_stream = true;
      break;
    }
    if (read < 0) return fail(ffmpeg_error("packet: ", read));
    if (packet->stream_index != track->index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = decoder->send(packet.get());
    av_packet_unref(packet.get());
    Drained drained = drain_frames(*decoder, *frame, scratch, pipeline);
    if (!drained.status) return fail(std::move(drained.status).error());
    // The drain runs before this check, so frames that were ready are handed on first; a lack of
    // memory then ends the decode instead of counting as one bad packet.
    if (is_out_of_memory(sent) || is_out_of_memory(drained.decode_error)) {
      return fail(ffmpeg_error("decoder: ", AVERROR(ENOMEM)));
    }
    // One diagnostic per bad packet; the decoder goes on with the next.
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // A send error is reported ahead of a drain error, so each packet gives at most one
      // diagnostic.
      report_bad_packet(sent);
    } else if (drained.decode_error < 0) {
      report_bad_packet(drained.decode_error);
    }
  }
  // If the decoder refuses the null packet, the drain is skipped and finish works with the frames
  // kept so far.
  if (end_of_stream && decoder->send(nullptr) >= 0) {
    Drained drained = drain_frames(*decoder, *frame, scratch, pipeline);
    if (!drained.status) return fail(std::move(drained.status).error());
    if (is_out_of_memory(drained.decode_error)) return fail(ffmpeg_error("decoder: ", AVERROR(ENOMEM)));
    if (drained.decode_error < 0) report_bad_packet(drained.decode_error);
  }

  auto decoded = pipeline.finish();
  if (!decoded) return fail(std::move(decoded).error());
  return *decoded;
}

DecodeOutcome guarded_decode(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                             const CancelToken& cancel, DecodeSink& sink) {
  try {
    return decode(bytes, output_rate, cancel, sink);
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  } catch (const std::exception& error) {
    // Any other exception becomes a decode failure, its message prefixed like the decoder's own
    // errors.
    return fail(ErrorCode::DecodeFailed, std::string("decoder: ") + error.what());
  }
}

}  // namespace

DecodeOutcome decode_stem(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                          const CancelToken& cancel, DecodeSink& sink) {
  silence_ffmpeg_log();
  DecodeOutcome decoded = guarded_decode(bytes, output_rate, cancel, sink);
  // A failure without a code of its own is the stem's: its bytes do not
  // decode.
  if (decoded.ok() || decoded.error().code != ErrorCode::Failed) return decoded;
  // Example: "no audio track" fails with the generic Failed code and leaves here as DecodeFailed,
  // while an OutOfMemory error passes unchanged.
  Error error = std::move(decoded).error();
  error.code = ErrorCode::DecodeFailed;
  return fail(std::move(error));
}

}  // namespace mirelon::core
