#pragma once
// The request headers of one command call, as bytes, in the order they
// arrived and with duplicates kept. Only the raw-byte commands read them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelon::shell {

// Header names compare as HTTP compares them: ASCII letters in any case.
bool same_header_name(std::string_view a, std::string_view b);

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers) : headers_(headers) {}
  explicit Headers(std::vector<Header> headers) : headers_(std::move(headers)) {}

  void add(std::string name, std::string value) {
    headers_.push_back(Header{std::move(name), std::move(value)});
  }

  // Looks a header up as HTTP does: the name matches in any ASCII letter
  // case and the first header of that name counts. That value is usable
  // only when every byte of it is a tab or lies in 0x20..0x7E; otherwise,
  // and when no header has the name, the answer is none.
  std::optional<std::string_view> find(std::string_view name) const;

  const std::vector<Header>& all() const noexcept { return headers_; }
  bool empty() const noexcept { return headers_.empty(); }

 private:
  std::vector<Header> headers_;
};

}  // namespace mirelon::shell
