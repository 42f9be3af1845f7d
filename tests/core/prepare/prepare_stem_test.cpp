// One stem prepared from bytes at hand, and which failures cost a stem its
// cache entry.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "core/prepare/prepare_stem.h"
#include "core/prepare/stem_source_step.h"
#include "tests/core/prepare/prepare_fixture.h"

namespace mirelon::core {
namespace {

using ::testing::StartsWith;

TEST(PrepareStem, PreparesAStemAtTheOutputRate) {
  // Output rate 48 kHz, resampled from the stem's 44.1 kHz.
  auto prepared = prepare_stem(test::stem_file(0), 48000);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_EQ(prepared.value()->sample_rate(), 48000u);
  // ceil(frames x 48000 / 44100)
  EXPECT_EQ(prepared.value()->frames(), 2400u);
}

TEST(PrepareStem, AnOutputRateOfZeroKeepsTheStemsRate) {
  // A rate of zero keeps 44.1 kHz, so the frame count is unchanged.
  auto prepared = prepare_stem(test::stem_file(1), 0);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_EQ(prepared.value()->sample_rate(), test::kStemRateHz);
  EXPECT_EQ(prepared.value()->frames(), test::stem_frames(1));
}

TEST(PrepareStem, BytesThatAreNotAudioFailWithTheProbesText) {
  auto prepared = prepare_stem(test::bytes_of("not audio"), 48000);
  ASSERT_FALSE(prepared.ok());
  EXPECT_THAT(prepared.error().text, StartsWith("probe: "));
  EXPECT_EQ(prepared.error().code, ErrorCode::DecodeFailed);
}

TEST(PrepareStem, ARaisedTokenCancelsTheDecode) {
  CancelToken cancel;
  cancel.cancel();
  DecodeGate gate(1);
  // Overload without a key or store; the raised token stops it before decoding.
  auto prepared = prepare_stem_inner(test::stem_file(0), 48000, cancel, gate);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), (Error{"cancelled", ErrorCode::Cancelled}));
}

struct EvictionCase {
  const char* name;
  SourceOrigin origin;
  Error error;
  // Whether the cache entry should be dropped.
  bool evicts;
};

void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class EvictionPolicyTest : public ::testing::TestWithParam<EvictionCase> {};

// Decided by the code alone: the texts are the system's own, and several
// allocation failures never say "out of memory".
TEST_P(EvictionPolicyTest, OnlyBytesThatDoNotDecodeLoseTheirEntry) {
  // The cases show eviction only for `DecodeFailed` from the cache or a download. Pushed bytes
  // keep nothing, and `OutOfMemory` does not evict even with a "probe: " text.
  EXPECT_EQ(evicts_cache_entry(GetParam().origin, GetParam().error), GetParam().evicts);
}

// Short names to keep the case rows on one line.
constexpr ErrorCode kDecodeFailed = ErrorCode::DecodeFailed;
constexpr ErrorCode kOutOfMemory = ErrorCode::OutOfMemory;

INSTANTIATE_TEST_SUITE_P(
    Cases, EvictionPolicyTest,
    ::testing::Values(
        EvictionCase{"cached_probe_failure", SourceOrigin::Cache, {"probe: Invalid data", kDecodeFailed}, true},
        EvictionCase{"downloaded_no_audio_track", SourceOrigin::Download, {"no audio track", kDecodeFailed}, true},
        EvictionCase{"pushed_probe_failure", SourceOrigin::Pushed, {"probe: Invalid data", kDecodeFailed}, false},
        EvictionCase{"cancelled", SourceOrigin::Download, {"cancelled", ErrorCode::Cancelled}, false},
        EvictionCase{"storage_full", SourceOrigin::Cache, {"no room", ErrorCode::StorageFull}, false},
        EvictionCase{"reservation_refused", SourceOrigin::Cache,
                     {"out of memory: cannot reserve 90 MB for the stem's samples", kOutOfMemory}, false},
        EvictionCase{"growth_refused", SourceOrigin::Download, {"out of memory while decoding the stem", kOutOfMemory},
                     false},
        EvictionCase{"probe_without_memory", SourceOrigin::Cache, {"probe: Cannot allocate memory", kOutOfMemory},
                     false},
        EvictionCase{"decoder_without_memory", SourceOrigin::Download,
                     {"decoder: Cannot allocate memory", kOutOfMemory}, false},
        EvictionCase{"resampler_without_memory", SourceOrigin::Cache,
                     {"resampler: cannot allocate an FFT of 2058 points", kOutOfMemory}, false},
        EvictionCase{"resampler_blocks_without_memory", SourceOrigin::Download,
                     {"resampler: cannot allocate blocks of 1029 and 1120 frames", kOutOfMemory}, false},
        EvictionCase{"uncoded_failure", SourceOrigin::Cache, {"anything at all", ErrorCode::Failed}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelon::core
