// The ALSA layer reader's loop on descriptors of the test's own: it hands
// readable sources on, ends when woken, and ends with a reason when a
// source can no longer be read. Each case sets its descriptors up first, so
// the loop never waits.
#include "midi/alsa/descriptor_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirelon::midi {
namespace {

// A pipe, both ends closed with it.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (ends[0] >= 0) ::close(ends[0]);
    ends[0] = -1;
  }
  void close_write() {
    if (ends[1] >= 0) ::close(ends[1]);
    ends[1] = -1;
  }
  void put(char byte) const { EXPECT_EQ(::write(ends[1], &byte, 1), 1); }
  int ends[2] = {-1, -1};
};

struct Outcome {
  std::optional<std::string> failure;
  int drains = 0;
};

// Runs the loop over `source` with a wake pipe; `drain` also sees the wake
// pipe, so that a case can wake the loop from inside it.
Outcome run(int source, const std::function<void(const Pipe& wake)>& drain = nullptr,
            bool woken_first = false) {
  Pipe wake;
  if (woken_first) wake.put('w');
  pollfd sources[] = {pollfd{source, POLLIN, 0}};
  Outcome outcome;
  core::Status ended = read_until_woken(wake.ends[0], sources, [&] {
    ++outcome.drains;
    if (drain) drain(wake);
  });
  if (!ended.ok()) outcome.failure = ended.error().text;
  return outcome;
}

TEST(DescriptorReader, EndsWhenWokenOrWhenASourceCanNoLongerBeRead) {
  {
    SCOPED_TRACE("woken with nothing to read: ends at once, drains nothing");
    Pipe source;
    const Outcome outcome = run(source.ends[0], nullptr, true);
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.drains, 0);
  }
  {
    SCOPED_TRACE("a readable source is drained, then the drain wakes the loop");
    Pipe source;
    source.put('m');
    const Outcome outcome = run(source.ends[0], [&](const Pipe& wake) {
      char byte = 0;
      EXPECT_EQ(::read(source.ends[0], &byte, 1), 1);
      wake.put('w');
    });
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.drains, 1);
  }
  {
    SCOPED_TRACE("the source hangs up (its writer closed)");
    Pipe source;
    source.close_write();
    const Outcome outcome = run(source.ends[0]);
    EXPECT_EQ(outcome.failure, "a descriptor hung up");
    EXPECT_EQ(outcome.drains, 0);
  }
  {
    SCOPED_TRACE("the source reports an error (a pipe's writing end without a reader)");
    Pipe source;
    source.close_read();
    const Outcome outcome = run(source.ends[1]);
    EXPECT_EQ(outcome.failure, "a descriptor reported an error");
    EXPECT_EQ(outcome.drains, 0);
  }
  {
    SCOPED_TRACE("the source is no open file");
    const Outcome outcome = run(1 << 20);
    EXPECT_EQ(outcome.failure, "a descriptor is not open");
    EXPECT_EQ(outcome.drains, 0);
  }
}

}  // namespace
}  // namespace mirelon::midi
