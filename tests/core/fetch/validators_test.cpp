#include "core/fetch/validators.h"

#include <gtest/gtest.h>

namespace mirelon::core {
namespace {

using Opt = std::optional<std::string>;

TEST(StrongEtag, KeepsOnlyStrongReadableValidators) {
  const std::pair<Opt, Opt> cases[] = {
      {"\"abc\"", "\"abc\""},
      {"W/\"abc\"", std::nullopt},
      {"W", "W"},  // one byte cannot begin with "W/"
      {"\"a\tb\"", "\"a\tb\""},
      {"\"a\x01\"", std::nullopt},
      {"\"a\xc3\xa9\"", std::nullopt},
      {"", ""},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [etag, strong] : cases) EXPECT_EQ(strong_etag(etag), strong) << etag.value_or("(none)");
}

TEST(ResumeValidator, FallsBackToTheDateOnlyWithoutAnyEtag) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  struct Case {
    Opt etag;
    Opt last_modified;
    Opt validator;
  };
  const Case cases[] = {
      {"\"v1\"", date, "\"v1\""},
      {"W/\"v1\"", date, std::nullopt},
      {"\"v\x01\"", date, std::nullopt},
      {std::nullopt, date, date},
      {std::nullopt, "Wed, 21 Oct\r\nX-Evil: 1", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    AnswerHead head;
    head.etag = c.etag;
    head.last_modified = c.last_modified;
    EXPECT_EQ(resume_validator(head), c.validator) << c.etag.value_or("(none)") << " / " << c.last_modified.value_or("(none)");
  }
}

}  // namespace
}  // namespace mirelon::core
