// FFT plans measured once per machine: the wisdom one process measures is
// known to the next, and a wisdom file FFTW refuses is ignored whole and
// replaced. Each process is a death test's child: a fresh run of this binary.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <string>

#include "core/decode/fft_plan.h"
#include "core/decode/fftw_handles.h"
#include "core/decode/usual_conversions.h"
#include "tests/support/death_test_folder.h"
#include "tests/support/temp_folder.h"

namespace mirelon::core {
namespace {

constexpr std::size_t kPoints = 32;  // measured in a few milliseconds

// Whether FFTW's wisdom alone can make the plan, measuring nothing.
bool wisdom_knows(std::size_t points) {
  auto input = fftw_zeroed_buffer<fftwf_complex>(points);
  auto output = fftw_zeroed_buffer<fftwf_complex>(points);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(points), input.get(), output.get(), FFTW_FORWARD,
                                      FFTW_MEASURE | FFTW_WISDOM_ONLY);
  if (plan == nullptr) return false;
  fftwf_destroy_plan(plan);
  return true;
}

// The tests run with planning by estimate; these processes measure.
void measure_plans() { setenv("MIRELON_FFT_PLANNING", "measure", 1); }

// A process that starts with no wisdom file and measures one plan.
[[noreturn]] void measure_into(const std::filesystem::path& file) {
  measure_plans();
  if (use_fft_wisdom_file(file) != FftWisdomFile::kAbsent) std::exit(1);
  if (wisdom_knows(kPoints)) std::exit(2);
  if (!ComplexFftPlan::make(kPoints, FftDirection::kForward, FftPlacement::kOutOfPlace, FftPlanning::kMeasured)) {
    std::exit(3);
  }
  std::exit(std::filesystem::exists(file) ? 0 : 4);
}

// A process that starts with a damaged wisdom file, then with a good one.
[[noreturn]] void start_with(const std::filesystem::path& damaged, const std::filesystem::path& good) {
  measure_plans();
  if (use_fft_wisdom_file(damaged) != FftWisdomFile::kReplaced) std::exit(1);
  if (wisdom_knows(kPoints)) std::exit(2);  // nothing of it was taken
  if (use_fft_wisdom_file(damaged) != FftWisdomFile::kImported) std::exit(3);  // now it is wisdom
  if (use_fft_wisdom_file(good) != FftWisdomFile::kImported) std::exit(4);
  std::exit(wisdom_knows(kPoints) ? 0 : 5);
}

// A process whose start-up planning is stopped before it begins: it reads
// the wisdom file and plans nothing, so nothing is measured or written.
[[noreturn]] void plan_stopped(const std::filesystem::path& file) {
  measure_plans();
  std::stop_source stop;
  stop.request_stop();
  plan_usual_conversions(file, stop.get_token());
  std::exit(std::filesystem::exists(file) ? 1 : 0);
}

class FftWisdom : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  const test::DeathTestFolder folder{"MIRELON_TEST_WISDOM_FOLDER", "mirelon-fft-wisdom"};
};

TEST_F(FftWisdom, APlanMeasuredInOneProcessIsKnownToTheNextAndADamagedFileIsReplaced) {
  const std::filesystem::path good = folder.path() / "fft-wisdom";
  const std::filesystem::path damaged = folder.path() / "damaged-fft-wisdom";
  EXPECT_EXIT(measure_into(good), testing::ExitedWithCode(0), "");
  const std::string text = test::read_file(good);
  ASSERT_EQ(text.rfind("(fftw-", 0), 0u) << text;
  // Cut off halfway: FFTW reads entries before it finds the text broken.
  std::ofstream(damaged, std::ios::binary) << text.substr(0, text.size() / 2);
  EXPECT_EXIT(start_with(damaged, good), testing::ExitedWithCode(0), "");
}

TEST_F(FftWisdom, StartUpPlanningStoppedBeforeItBeginsPlansNothing) {
  EXPECT_EXIT(plan_stopped(folder.path() / "fft-wisdom"), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mirelon::core
