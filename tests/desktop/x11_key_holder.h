#pragma once
// Another X client holding the play key (XF86AudioPlay), as a media player
// would. Xlib stays in its own file: its macros clash with GoogleTest.

namespace mirelon::test {

class KeyHolder {
 public:
  KeyHolder();
  ~KeyHolder();
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  bool holding() const { return display_ != nullptr; }

 private:
  void* display_;
};

}  // namespace mirelon::test
