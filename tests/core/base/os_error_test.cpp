#include "core/base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>

namespace mirelon::core {
namespace {

TEST(OsErrorText, TheSystemsMessageThenTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::error_code(EAGAIN, std::system_category())),
            "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
  // An error of another kind has no system code to show.
  const std::error_code broken = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(os_error_text(broken), broken.message());
}

}  // namespace
}  // namespace mirelon::core
