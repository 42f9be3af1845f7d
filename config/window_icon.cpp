/*
 * Turns a character picture into RGBA bytes at compile time. Each character maps to one colour,
 * and rows are written top to bottom at four bytes per pixel. The table lives in constant data,
 * and window_icon_pixels hands out a view of it.
 */
#include "config/window_icon.h"

#include <array>
#include <string_view>

namespace mirelon::config {
namespace {

// Four level bars of a mixer on a dark rounded tile. Each character is one
// pixel: ' ' transparent, '.' the tile, 'e' its edge, '#' a bar, '+' a
// bar's peak.
constexpr std::array<std::string_view, kWindowIconSide> kPicture = {
    "  eeeeeeeeeeee  ",
    " e............e ",
    "e..............e",
    "e.........++...e",
    "e....++...##...e",
    "e....##...##...e",
    "e....##...##...e",
    "e....##...##++.e",
    "e.++.##...##.#.e",
    "e.##.##.++##.#.e",
    "e.##.##.####.#.e",
    "e.##.##.####.#.e",
    "e.##.##.####.#.e",
    "e..............e",
    " e............e ",
    "  eeeeeeeeeeee  ",
};

// Every row must have exactly kWindowIconSide characters, so that draw() fills the array exactly,
// with no pixel left over or missing.
constexpr bool rows_are_whole() {
  for (std::string_view row : kPicture)
    if (row.size() != kWindowIconSide) return false;
  return true;
}
static_assert(rows_are_whole());

struct Rgba {
  std::uint8_t r, g, b, a;
};

constexpr Rgba colour_of(char c) {
  switch (c) {
    case '.': return {0x18, 0x18, 0x1b, 0xff};
    case 'e': return {0x3f, 0x3f, 0x46, 0xff};
    case '#': return {0xf5, 0x9e, 0x0b, 0xff};
    case '+': return {0xfd, 0xe6, 0x8a, 0xff};
    // Any other character, including ' ', gives an all-zero, fully transparent pixel.
    default: return {0, 0, 0, 0};
  }
}

constexpr std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4> draw() {
  std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4> pixels{};
  std::size_t i = 0;
  for (std::string_view row : kPicture) {
    for (char c : row) {
      const Rgba p = colour_of(c);
      pixels[i++] = p.r;
      pixels[i++] = p.g;
      pixels[i++] = p.b;
      pixels[i++] = p.a;
    }
  }
  return pixels;
}

constexpr auto kPixels = draw();
// 16 × 16 pixels × 4 bytes is the 1024 bytes the header promises.
static_assert(kPixels.size() == 1024);

}  // namespace

// The span views static storage, so it stays valid for the life of the program.
std::span<const std::uint8_t> window_icon_pixels() noexcept { return kPixels; }

}  // namespace mirelon::config
