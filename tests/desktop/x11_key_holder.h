#pragma once
// Another X client holding the play key (XF86AudioPlay), as a media player
// would; a keymap without a key, as on a keyboard without it. Xlib stays in
// its own file: its macros clash with GoogleTest.

#include <vector>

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

// While it lives, no key of the display's keymap produces the key named
// `key_name` ("XF86AudioPrev"); the keymap comes back as it was after.
class KeymapWithout {
 public:
  explicit KeymapWithout(const char* key_name);
  ~KeymapWithout();
  KeymapWithout(const KeymapWithout&) = delete;
  KeymapWithout& operator=(const KeymapWithout&) = delete;
  // Whether a key had it and was changed.
  bool changed() const { return !saved_.empty(); }

 private:
  void* display_;
  int per_keycode_ = 0;
  // Each changed keycode with its keysyms as they were.
  struct Saved {
    int keycode;
    std::vector<unsigned long> keysyms;
  };
  std::vector<Saved> saved_;
};

}  // namespace mirelon::test
