// mirelon-embed as the build runs it, on folders the tests make.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "config/embed/content_type.h"
#include "config/embed/depfile_path.h"
#include "tests/support/temp_folder.h"

namespace mirelon::config {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string output;
};

// Single quotes keep each path as one shell word despite spaces or brackets, and 2>&1 routes the
// tool's error stream into the pipe so failure messages reach output.
ToolRun run_tool(const fs::path& folder, const fs::path& stem) {
  const std::string command = std::string("'") + MIRELON_EMBED_TOOL + "' '" + folder.string() +
                              "' '" + stem.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // A tool ended by a signal has no exit code and reports -1, which matches neither the 0 nor the
  // 1 the tests expect.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void write(const fs::path& file, std::string_view text) {
  // Parent folders are made first, so a case can write a file several levels deep in one call.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbedTool, TheSameFolderGivesTheSameOutputAndADepfileOfEverythingRead) {
  mirelon::test::TempFolder temp("mirelon-embed");
  const fs::path web = temp.path() / "web";
  write(web / "index.html", "<style nonce=\"__MIRELON_STYLE_NONCE__\"></style><script>1</script>");
  // The space must come out escaped in the depfile, while the brackets and percent sign pass
  // unchanged.
  write(web / "a b" / "c[d]e%.js", "x\r\n");
  // The empty folder adds no file but is still listed in the depfile, like every folder read.
  fs::create_directories(web / "empty");

  const ToolRun first = run_tool(web, temp.path() / "one");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("2 files in 1 buckets"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("1 script sources (1 distinct); 1 pages"), std::string::npos);
  // A second stem must give a byte-identical .cpp and .bin, so these outputs depend only on the
  // folder's contents and not on where they are written.
  const ToolRun second = run_tool(web, temp.path() / "two");
  ASSERT_EQ(second.status, 0) << second.output;
  for (std::string_view ext : {".cpp", ".bin"})
    EXPECT_EQ(read(temp.path() / ("one" + std::string(ext))), read(temp.path() / ("two" + std::string(ext))));

  const std::string depfile = read(temp.path() / "one.d");
  EXPECT_TRUE(depfile.starts_with((temp.path() / "one.cpp").string() + ":")) << depfile;
  for (std::string_view named : {"web \\", "web/a\\ b \\", "web/empty \\", "web/index.html",
                                 "web/a\\ b/c[d]e%.js"})
    EXPECT_NE(depfile.find(named), std::string::npos) << named << " in\n" << depfile;
  // Only the .S names the blob's own path, which lets the .cpp stay identical across stems.
  EXPECT_NE(read(temp.path() / "one.S").find(".incbin \"" + (temp.path() / "one.bin").string() + "\""),
            std::string::npos);
}

TEST(EmbedTool, RefusesFoldersItCannotServeNamingTheFile) {
  // Each row names a flaw, how to make it, and the text the tool must print, which gives the
  // offending path relative to the folder.
  const struct {
    std::string_view what;
    void (*make)(const fs::path& web);
    std::string_view message;
  } cases[] = {
      {"no index page", [](const fs::path& web) { write(web / "app.js", "1"); },
       "has no /index.html"},
      {"a symbolic link",
       [](const fs::path& web) { fs::create_symlink("index.html", web / "link.html"); },
       "link.html: is a symbolic link"},
      {"a linked folder",
       [](const fs::path& web) { fs::create_directory_symlink(web.parent_path(), web / "up"); },
       "up: is a symbolic link"},
      {"a name that is not UTF-8", [](const fs::path& web) { write(web / "bad\xff.js", "1"); },
       "has a name that is not UTF-8"},
      {"a control character", [](const fs::path& web) { write(web / "a\nb.js", "1"); },
       "has a control character in its name"},
      {"a quote", [](const fs::path& web) { write(web / "names" / "\u00e9 \"q\".txt", "1"); },
       "names/\u00e9 \"q\".txt: has a name that the build's dependency file cannot carry ('\"')"},
      {"a question mark", [](const fs::path& web) { write(web / "what?.js", "1"); },
       "what?.js: has a name that the build's dependency file cannot carry ('?')"},
      {"a hash", [](const fs::path& web) { write(web / "c#.js", "1"); },
       "c#.js: has a name that the build's dependency file cannot carry ('#')"},
      {"a dollar", [](const fs::path& web) { write(web / "$1.js", "1"); },
       "$1.js: has a name that the build's dependency file cannot carry ('$')"},
      {"a folder ending in a colon", [](const fs::path& web) { write(web / "a:" / "b.js", "1"); },
       "a:: has a name that the build's dependency file cannot carry (':')"},
      {"the command path",
       [](const fs::path& web) { write(web / "__mirelon_ipc" / "native_play", "1"); },
       "__mirelon_ipc: lies where the command transport's requests go"},
      {"a pipe", [](const fs::path& web) { ::mkfifo((web / "pipe").c_str(), 0600); },
       "pipe: is neither a folder nor a regular file"},
      {"a placeholder in an inline script",
       [](const fs::path& web) {
         // A script nonce placeholder inside a script's text is refused even in a nested page, and
         // the message names it by its served path.
         write(web / "deep" / "index.html", "<script>var n = '__MIRELON_SCRIPT_NONCE__';</script>");
       },
       "/deep/index.html: an inline script holds the nonce placeholder __MIRELON_SCRIPT_NONCE__"},
      {"a style placeholder in an inline script",
       [](const fs::path& web) {
         // A JSON script carrying the style placeholder is refused too, so the check covers any
         // inline script element and either placeholder.
         write(web / "p.html", "<script type=\"application/json\">\"__MIRELON_STYLE_NONCE__\"</script>");
       },
       "/p.html: an inline script holds the nonce placeholder __MIRELON_STYLE_NONCE__"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mirelon::test::TempFolder temp("mirelon-embed");
    const fs::path web = temp.path() / "web";
    fs::create_directories(web);
    // Every other case gets a valid index page, so the flaw under test is the only reason to
    // refuse.
    if (c.what != "no index page") write(web / "index.html", "<p>");
    c.make(web);
    const ToolRun run = run_tool(web, temp.path() / "out");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // A refused folder leaves no .cpp behind for the build to pick up.
    EXPECT_FALSE(fs::exists(temp.path() / "out.cpp"));
  }
  mirelon::test::TempFolder temp("mirelon-embed");
  // A path that does not exist is refused with its own message.
  EXPECT_NE(run_tool(temp.path() / "missing", temp.path() / "out").output.find("is not a folder"),
            std::string::npos);
}

// The dependency file's names reach Ninja through CMake's rewrite, which
// escapes spaces and nothing else; Ninja ends a name at any byte outside
// its set of name bytes. What passes is written in Makefile syntax.
TEST(EmbedTool, DepfileNamesAreEscapedOrCalledUnsafe) {
  // Escaping and the verdict are separate. '#' and '$' are still escaped, as "\#" and "$$", yet
  // reported unsafe. Space, brackets, percent and non-ASCII bytes pass with at most an escape.
  const struct {
    std::string_view path;
    std::string_view escaped;
    std::optional<char> unsafe;
  } cases[] = {
      {"/src/web/index.html", "/src/web/index.html", std::nullopt},
      {"/src/web/a b/c.js", "/src/web/a\\ b/c.js", std::nullopt},
      {"/src/web/two  spaces ", "/src/web/two\\ \\ spaces\\ ", std::nullopt},
      {"/src/web/\u00e9 [q] 100%.txt", "/src/web/\u00e9\\ [q]\\ 100%.txt", std::nullopt},
      {"/w/a+b,c_d:e.f~g(h){i}=j@k!l-m", "/w/a+b,c_d:e.f~g(h){i}=j@k!l-m", std::nullopt},
      {"/w/c#d", "/w/c\\#d", '#'},
      {"/w/e$f", "/w/e$$f", '$'},
      {"/w/\"q\"", "/w/\"q\"", '"'},
      {"/w/q?", "/w/q?", '?'},
      {"/w/it's", "/w/it's", '\''},
      {"/w/a&b", "/w/a&b", '&'},
      {"/w/a;b", "/w/a;b", ';'},
      {"/w/a*b", "/w/a*b", '*'},
      {"/w/a|b", "/w/a|b", '|'},
      {"/w/a<b>", "/w/a<b>", '<'},
      {"/w/a^b", "/w/a^b", '^'},
      {"/w/a`b", "/w/a`b", '`'},
      {"/w/a\\b", "/w/a\\b", '\\'},
      {"/w/a\tb", "/w/a\tb", '\t'},
      {"/w/a:b", "/w/a:b", std::nullopt},
      {"/w/a:", "/w/a:", ':'},
  };
  // The colon rows show that only a trailing colon is reported: "/w/a:b" passes, "/w/a:" does not.
  for (const auto& c : cases) {
    EXPECT_EQ(embed::depfile_escaped(c.path), c.escaped) << c.path;
    EXPECT_EQ(embed::depfile_unsafe_byte(c.path), c.unsafe) << c.path;
  }
  // describe_byte quotes a printable byte and writes a control byte such as tab in hex.
  EXPECT_EQ(embed::describe_byte('"'), "'\"'");
  EXPECT_EQ(embed::describe_byte('\t'), "byte 0x09");
}

// The folder's own place may hold what the dependency file cannot carry:
// the folder is embedded all the same, and the tool says what that costs.
TEST(EmbedTool, AFolderInAPlaceTheDepfileCannotNameIsEmbeddedWithOneWarning) {
  mirelon::test::TempFolder temp("mirelon-embed");
  // Only a folder above the web folder holds the '#', so the tool warns and still writes all its
  // outputs.
  const fs::path web = temp.path() / "front#end" / "web";
  write(web / "index.html", "<p>");
  const ToolRun run = run_tool(web, temp.path() / "out");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("front#end/web: the build's dependency file cannot carry this path ('#'), so "
                            "the front end is embedded again at every build"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(fs::exists(temp.path() / "out.d"));
}

std::vector<std::uint8_t> contents_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(EmbedTool, ContentTypesComeFromSignaturesThenExtensions) {
  using namespace std::literals;
  // Rows holding NUL bytes use sv literals, since a view made from a plain literal would end at
  // the first NUL.
  const struct {
    std::string_view path;
    std::string_view contents;
    std::string_view type;
  } cases[] = {
      {"/index.html", "<p>", "text/html"},
      {"/a.js", "1", "text/javascript"},
      {"/a.mjs", "1", "text/javascript"},
      {"/a.css", "", "text/css"},
      {"/a.json", "{}", "application/json"},
      {"/a.wasm", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"/a.bin", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.svg", "\x89PNG\r\n\x1a\n\0"sv, "image/svg+xml"},
      {"/a.json", "\x89PNG\r\n\x1a\n\0"sv, "image/png"},
      {"/a.PNG", "not really", "image/png"},
      {"/a.jpg", "\xff\xd8\xff\xe0"sv, "image/jpeg"},
      {"/a.mp3", "ID3\4\0\0\0\0\0\0"sv, "audio/mpeg"},
      {"/a.mp3", "", "audio/mpeg"},
      {"/a.mp4", "\0\0\0\x18" "ftypmp42"sv, "video/mp4"},
      {"/a.webm", "\x1a\x45\xdf\xa3"sv, "video/webm"},
      {"/a.webp", "RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
      {"/api/health", R"({"status":"ok"})", "text/plain"},
      {"/LICENSE", "", "text/plain"},
      {"/a.unknown", "text", "text/plain"},
      {"/data", "\0\1\2"sv, "application/octet-stream"},
      {"/.hidden", "\xfe\xff"sv, "application/octet-stream"},
  };
  // Some signatures override the extension and some do not: the bytes that make /a.json a PNG
  // leave /a.svg as SVG, while /a.bin becomes wasm. Extensions match without regard to case, and
  // an empty .mp3 is still audio/mpeg. With no known extension, the result is text/plain or
  // application/octet-stream according to the contents.
  for (const auto& c : cases)
    EXPECT_EQ(embed::content_type_of(c.path, contents_of(c.contents)), c.type) << c.path;
}

}  // namespace
}  // namespace mirelon::config
