#pragma once
// A glob pattern over labels and addresses: "*" stands for any run of
// characters, "?" for any one byte, everything else for itself.

#include <string>
#include <string_view>
#include <vector>

namespace mirelon::config {

class LabelPattern {
 public:
  // Any thread. Every text compiles.
  explicit LabelPattern(std::string text);

  // Any thread; pure.
  bool matches(std::string_view subject) const noexcept;

  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const LabelPattern& a, const LabelPattern& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  // The text cut at each "*": a literal run is matched whole, "?" inside a
  // run matches any byte.
  std::vector<std::string> runs_;
  bool literal_;
};

}  // namespace mirelon::config
