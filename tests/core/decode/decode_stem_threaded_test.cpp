// Several stems decode at once on different threads, each with its own
// decoder and sink: the results are those of decoding them one by one.

#include "core/decode/decode_stem.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/core/decode/decode_test_support.h"

namespace mirelon::test {
namespace {

using namespace audio;

TEST(DecodeStemThreads, ConcurrentDecodesMatchOneByOne) {
  const Signal signal = tone(8000, 44100, 2, 330.0);
  const std::vector<Bytes> files = {m4a(signal), ogg_vorbis(signal), flac(signal), adts(signal),
                                    webm_vorbis(signal), wav(signal)};
  const std::uint32_t rates[] = {0, 48000};

  std::vector<std::vector<float>> expected;
  for (const Bytes& file : files) {
    for (std::uint32_t rate : rates) {
      core::CancelToken cancel;
      core::SampleSink sink;
      ASSERT_TRUE(core::decode_stem(file, rate, cancel, sink).ok());
      expected.push_back(sink.samples());
    }
  }

  std::vector<std::vector<float>> results(expected.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    workers.emplace_back([&, i] {
      core::CancelToken cancel;
      core::SampleSink sink;
      if (core::decode_stem(files[i / 2], rates[i % 2], cancel, sink).ok()) results[i] = sink.take_samples();
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(results[i], expected[i]) << "decode " << i;
}

}  // namespace
}  // namespace mirelon::test
