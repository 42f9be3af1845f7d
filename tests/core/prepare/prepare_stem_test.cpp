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
  auto prepared = prepare_stem(test::stem_file(0), 48000);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_EQ(prepared.value()->sample_rate(), 48000u);
  // ceil(frames x 48000 / 44100)
  EXPECT_EQ(prepared.value()->frames(), 2400u);
}

TEST(PrepareStem, AnOutputRateOfZeroKeepsTheStemsRate) {
  auto prepared = prepare_stem(test::stem_file(1), 0);
  ASSERT_TRUE(prepared.ok()) << prepared.error().text;
  EXPECT_EQ(prepared.value()->sample_rate(), test::kStemRateHz);
  EXPECT_EQ(prepared.value()->frames(), test::stem_frames(1));
}

TEST(PrepareStem, BytesThatAreNotAudioFailWithTheProbesText) {
  auto prepared = prepare_stem(test::bytes_of("not audio"), 48000);
  ASSERT_FALSE(prepared.ok());
  EXPECT_THAT(prepared.error().text, StartsWith("probe: "));
}

TEST(PrepareStem, ARaisedTokenCancelsTheDecode) {
  CancelToken cancel;
  cancel.cancel();
  DecodeGate gate(1);
  auto prepared = prepare_stem_inner(test::stem_file(0), 48000, cancel, gate);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), PrepareError::cancelled());
}

struct EvictionCase {
  const char* name;
  SourceOrigin origin;
  PrepareError error;
  bool evicts;
};

void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class EvictionPolicyTest : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(EvictionPolicyTest, OnlyBytesThatDoNotDecodeLoseTheirEntry) {
  EXPECT_EQ(evicts_cache_entry(GetParam().origin, GetParam().error), GetParam().evicts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvictionPolicyTest,
    ::testing::Values(
        EvictionCase{"cached_probe_failure", SourceOrigin::Cache, PrepareError::failed("probe: Invalid data"), true},
        EvictionCase{"downloaded_no_audio_track", SourceOrigin::Download, PrepareError::failed("no audio track"),
                     true},
        EvictionCase{"pushed_probe_failure", SourceOrigin::Pushed, PrepareError::failed("probe: Invalid data"),
                     false},
        EvictionCase{"cancelled", SourceOrigin::Download, PrepareError::cancelled(), false},
        EvictionCase{"storage_full", SourceOrigin::Cache, PrepareError::storage_full("no room"), false},
        EvictionCase{"reservation_refused", SourceOrigin::Cache,
                     PrepareError::failed("out of memory: cannot reserve 90 MB for the stem's samples"), false},
        EvictionCase{"growth_refused", SourceOrigin::Download,
                     PrepareError::failed("out of memory while decoding the stem"), false},
        EvictionCase{"resampler_without_memory", SourceOrigin::Cache,
                     PrepareError::failed("resampler: out of memory"), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelon::core
