#pragma once
// Paths in the embedding step's dependency file. The file is Makefile
// syntax; CMake reads it and writes it again for Ninja
// (cmake_transform_depfile), escaping nothing but spaces, and Ninja ends a
// name at any byte that it does not read as part of one. A path comes
// through that trip whole when each of its bytes is a letter, a digit, one
// of + , / _ : . ~ ( ) { } % = @ [ ] ! -, a byte of a non-ASCII character or
// a space, and it does not end in ':'. Any other path reaches Ninja as
// pieces that never exist, and the step would run at every build.

#include <optional>
#include <string>
#include <string_view>

namespace mirelon::config::embed {

// Any thread. The first byte of `path` that the dependency file cannot
// carry to Ninja; ':' for a path that ends in one; none when it all passes.
std::optional<char> depfile_unsafe_byte(std::string_view path);

// Any thread. `path` as a Makefile dependency names it: a space as "\ ",
// '#' as "\#", '$' as "$$", every other byte as itself.
std::string depfile_escaped(std::string_view path);

// Any thread. How a message shows the byte: '"' for printable ASCII, else
// its value ("byte 0x09").
std::string describe_byte(char byte);

}  // namespace mirelon::config::embed
