#include "core/decode/stem_demuxer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/decode/ffmpeg_error.h"
#include "core/decode/mp4_boxes.h"
#include "core/decode/stem_decoder.h"

namespace mirelon::core {
namespace {

// Compressed bytes are read through a buffer of this size.
constexpr int kReadAheadBytes = 65536;

// The probe's hint: always this extension, whatever the real container; the
// probe recognises the container from the content.
constexpr const char* kProbeName = "stem.m4a";

// The containers a stem may come in (FFmpeg's demuxer names) and where each
// states the length of its audio track.
struct Container {
  std::string_view demuxer;
  bool header_states_length;  // else: no stated count, or MP4 (read by us)
};
constexpr Container kContainers[] = {
    {"wav", true},        // data size / block align, or the fact chunk
    {"flac", true},       // STREAMINFO's total samples
    {"ogg", true},        // the last page's granule position
    {"mov", false},       // the sample table ("stts"), read by mp4_boxes
    {"aac", false},       // ADTS states none; FFmpeg estimates it from the bit rate
    {"matroska", false},  // a duration in milliseconds, not a frame count
};
constexpr const char* kFormatWhitelist = "wav,flac,ogg,mov,aac,matroska";

// The first name of an FFmpeg demuxer ("mov" of "mov,mp4,m4a,3gp,3g2,mj2").
std::string_view first_name(const AVInputFormat& format) {
  std::string_view names = format.name != nullptr ? format.name : "";
  return names.substr(0, names.find(','));
}

const Container* find_container(const AVInputFormat& format) {
  const std::string_view name = first_name(format);
  for (const Container& container : kContainers) {
    if (container.demuxer == name) return &container;
  }
  return nullptr;
}

// A stem is one self-contained byte range: a file that asks FFmpeg to open
// another resource (an MP4 data reference, say) is refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

Result<StemDemuxer> StemDemuxer::open(std::span<const std::uint8_t> bytes) {
  StemDemuxer demuxer;
  demuxer.reader_ = std::make_unique<MemoryReader>(MemoryReader{bytes});

  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadAheadBytes));
  if (buffer == nullptr) return fail(ffmpeg_error("probe: ", AVERROR(ENOMEM)));
  constexpr auto read = [](void* opaque, std::uint8_t* out, int size) -> int {
    auto& reader = *static_cast<MemoryReader*>(opaque);
    if (size <= 0) return 0;
    if (reader.position >= reader.bytes.size()) return AVERROR_EOF;
    const std::size_t count =
        std::min(static_cast<std::size_t>(size), reader.bytes.size() - reader.position);
    std::memcpy(out, reader.bytes.data() + reader.position, count);
    reader.position += count;
    return static_cast<int>(count);
  };
  constexpr auto seek = [](void* opaque, std::int64_t offset, int whence) -> std::int64_t {
    auto& reader = *static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<std::int64_t>(reader.bytes.size());
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<std::int64_t>(reader.position); break;
      case SEEK_END: base = size; break;
      default: return AVERROR(EINVAL);
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > size) {
      return AVERROR(EINVAL);
    }
    reader.position = static_cast<std::size_t>(target);
    return target;
  };
  demuxer.io_.reset(avio_alloc_context(buffer, kReadAheadBytes, 0, demuxer.reader_.get(), read,
                                       nullptr, seek));
  if (!demuxer.io_) {
    av_free(buffer);
    return fail(ffmpeg_error("probe: ", AVERROR(ENOMEM)));
  }

  const AVInputFormat* format = nullptr;
  if (const int error = av_probe_input_buffer2(demuxer.io_.get(), &format, kProbeName, nullptr, 0, 0);
      error < 0) {
    return fail(ffmpeg_error("probe: ", error));
  }
  const Container* container = find_container(*format);
  if (container == nullptr) {
    return fail(fmt::format("probe: unsupported container ({})", first_name(*format)));
  }

  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return fail(ffmpeg_error("probe: ", AVERROR(ENOMEM)));
  context->pb = demuxer.io_.get();
  context->io_open = refuse_nested_open;
  context->format_whitelist = av_strdup(kFormatWhitelist);
  // Probing opens a decoder for every stream to fill in its parameters: only
  // the decoders a stem may use are allowed to, so that no other decoder (a
  // video track's, say) ever reads the stem's bytes.
  context->codec_whitelist = av_strdup(stem_decoder_whitelist().c_str());
  if (context->format_whitelist == nullptr || context->codec_whitelist == nullptr) {
    avformat_free_context(context);
    return fail(ffmpeg_error("probe: ", AVERROR(ENOMEM)));
  }
  AVDictionary* options = nullptr;
  // The MP4 edit list is applied by decode_stem itself, once: FFmpeg must
  // hand over every sample from the start of the track.
  av_dict_set(&options, "ignore_editlist", "1", 0);
  const int open_error = avformat_open_input(&context, kProbeName, format, &options);
  const DictionaryPtr unused_options(options);  // what the demuxer did not take
  if (open_error < 0) return fail(ffmpeg_error("probe: ", open_error));  // context freed
  demuxer.format_.reset(context);

  demuxer.length_source_ = container->header_states_length ? LengthSource::Header
                           : container->demuxer == "mov"   ? LengthSource::Mp4SampleTable
                                                           : LengthSource::None;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream& stream = *context->streams[i];
    std::optional<ContainerTime> length;
    if (stream.duration > 0 && stream.duration != AV_NOPTS_VALUE && stream.time_base.num > 0 &&
        stream.time_base.den > 0) {
      length = ContainerTime{static_cast<std::uint64_t>(stream.duration),
                             static_cast<std::uint64_t>(stream.time_base.num),
                             static_cast<std::uint64_t>(stream.time_base.den)};
    }
    demuxer.header_lengths_.push_back(length);
  }

  if (const int error = avformat_find_stream_info(context, nullptr); error < 0) {
    return fail(ffmpeg_error("probe: ", error));
  }
  return demuxer;
}

AVStream* StemDemuxer::default_audio_track() const noexcept {
  AVStream* first_known = nullptr;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* stream = format_->streams[i];
    if (stream->codecpar == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if ((stream->disposition & AV_DISPOSITION_DEFAULT) != 0) return stream;
    if (first_known == nullptr && stream->codecpar->codec_id != AV_CODEC_ID_NONE) {
      first_known = stream;
    }
  }
  return first_known;
}

std::optional<ContainerTime> StemDemuxer::stated_length(const AVStream& track) const {
  switch (length_source_) {
    case LengthSource::Header: {
      const auto index = static_cast<std::size_t>(track.index);
      return index < header_lengths_.size() ? header_lengths_[index] : std::nullopt;
    }
    case LengthSource::Mp4SampleTable:
      return mp4_sample_table_length(reader_->bytes, static_cast<std::uint32_t>(track.id));
    case LengthSource::None: break;
  }
  return std::nullopt;
}

bool StemDemuxer::is_mp4() const noexcept { return length_source_ == LengthSource::Mp4SampleTable; }

void StemDemuxer::discard_all_but(const AVStream& track) noexcept {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* stream = format_->streams[i];
    stream->discard = stream == &track ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

int StemDemuxer::read_packet(AVPacket& packet) noexcept {
  return av_read_frame(format_.get(), &packet);
}

}  // namespace mirelon::core
