// The table that the build made of tests/fixtures/web-mini, read as the
// program reads it.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/assets/asset_provider.h"
#include "config/assets/embedded_web.h"
#include "core/base/diagnostics.h"
#include "tests/config/web_mini.h"

namespace mirelon::config {
namespace {

using fixture::web_mini_file;

// Loads the table the build embedded from the fixture and checks it through AssetProvider as the
// program would. The checks cover each path's content type and bytes, shared streams for identical
// files, exact path matching, script hash sources, and damaged streams. kContentTypes is the full
// expected list of served paths. AlteredTable copies the table into owned storage, so a test can
// damage one record or stream without touching the embedded data.
const std::map<std::string, std::string> kContentTypes = {
    {"/.well-known/assetlinks.json", "application/json"},
    {"/404.html", "text/html"},
    {"/api/health", "text/plain"},
    {"/app.js", "text/javascript"},
    {"/blob.dat", "application/octet-stream"},
    {"/build/same.js", "text/javascript"},
    {"/favicon.png", "image/png"},
    {"/feed.xml", "application/xml"},
    {"/icon.svg", "image/svg+xml"},
    {"/icons/icon-1x1.png", "image/png"},
    {"/index.html", "text/html"},
    {"/inline.htm", "text/html"},
    {"/inline.svg", "image/svg+xml"},
    {"/library/index.html", "text/html"},
    {"/library/q-data.json", "application/json"},
    {"/names/\u00e9 [q] 100%.txt", "text/plain"},
    {"/pages/doc.xhtml", "text/plain"},
    {"/q-data.json", "application/json"},
    {"/robots.txt", "text/plain"},
    {"/silence.mp3", "audio/mpeg"},
    {"/style.css", "text/css"},
    {"/wasm/tiny.wasm", "application/wasm"},
    {"/worker.mjs", "text/javascript"},
    {"/worklets/meter.js", "text/javascript"},
};

// Copies the views into strings so they compare against plain string vectors.
std::vector<std::string> texts(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

TEST(EmbeddedFixture, EveryFileDecodesToItsBytesWithItsContentType) {
  const AssetProvider assets(embedded_web());
  std::set<std::string> seen;
  for (const StoredFile& stored : assets.stored_files()) seen.emplace(stored.path);
  std::set<std::string> expected;
  for (const auto& [path, type] : kContentTypes) expected.insert(path);
  // Stored paths must equal the listed ones exactly, so an added or dropped fixture file fails
  // here.
  EXPECT_EQ(seen, expected);

  for (const auto& [path, type] : kContentTypes) {
    SCOPED_TRACE(path);
    const AssetFile* file = assets.find(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(assets.content_type(*file), type);
    const std::optional<shell::AssetBody> body = assets.get(path);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, web_mini_file(path));
  }
  ASSERT_TRUE(assets.get("/silence.mp3").has_value());
  // An empty file is present with an empty body, not absent.
  EXPECT_TRUE(assets.get("/silence.mp3")->empty());
}

TEST(EmbeddedFixture, IdenticalFilesShareOneStream) {
  const AssetTable& table = embedded_web();
  const AssetProvider assets(table);
  auto offset = [&](std::string_view path) { return assets.find(path)->offset; };
  EXPECT_EQ(offset("/favicon.png"), offset("/icons/icon-1x1.png"));
  EXPECT_EQ(offset("/app.js"), offset("/build/same.js"));
  std::set<std::uint64_t> bodies;
  for (const AssetFile& f : table.files) bodies.insert(f.offset);
  EXPECT_EQ(table.files.size(), 24u);
  // 24 records over 22 distinct offsets: the two pairs above are the only ones sharing a stream.
  EXPECT_EQ(bodies.size(), 22u);
}

TEST(EmbeddedFixture, PathsAreComparedByteForByte) {
  const AssetProvider assets(embedded_web());
  // Case changes, a trailing slash, a missing leading slash, a near-miss extension, the empty path
  // and "/" all miss; "/" does not stand for /index.html.
  for (std::string_view absent : {"/Library/index.html", "/app.js/", "app.js", "/APP.JS",
                                  "/index.htm", "", "/"}) {
    EXPECT_EQ(assets.find(absent), nullptr) << absent;
    EXPECT_FALSE(assets.get(absent).has_value()) << absent;
  }
}

TEST(EmbeddedFixture, ScriptSourcesFollowTheLineEndRule) {
  const AssetProvider assets(embedded_web());
  // /app.js and /build/same.js are one file twice; /worker.mjs is no ".js".
  const std::vector<std::string> global = {fixture::kAppJsSource, fixture::kAppJsSource,
                                           fixture::kMeterJsSource};
  EXPECT_EQ(texts(embedded_web().csp.global), global);
  // Global sources are kept per file, so the duplicated app.js content appears twice.
  for (std::string_view source : embedded_web().csp.global) EXPECT_EQ(source.size(), 53u);

  const struct {
    std::string_view path;
    std::vector<std::string> page;
  } cases[] = {
      {"/index.html", fixture::kIndexSources},
      {"/library/index.html", fixture::kLibrarySources},
      {"/404.html", {}},
      {"/app.js", {}},
      {"/no/such/page.html", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Every path gets the same global list; page sources come only for pages that have them, and a
    // non-page or missing path gets none.
    const PageHashSources sources = assets.csp_hashes(c.path);
    EXPECT_EQ(texts(sources.global), global);
    EXPECT_EQ(texts(sources.page), c.page);
  }
  EXPECT_EQ(embedded_web().csp.pages.size(), 3u);
}

// The fixture's table with one file's record or stream changed.
struct AlteredTable {
  std::vector<AssetFile> files;
  std::vector<std::uint8_t> blob;
  AssetTable table;

  // Members are initialised in declaration order, so table starts as a copy of the embedded one.
  // The body then repoints its files and blob at owned copies and sets target to the record for
  // path, leaving it null if none matches.
  explicit AlteredTable(std::string_view path) : table(embedded_web()) {
    files.assign(table.files.begin(), table.files.end());
    blob.assign(table.blob, table.blob + table.blob_size);
    table.files = files;
    table.blob = blob.data();
    for (AssetFile& f : files)
      if (f.path == path) target = &f;
  }
  // Points into files, which nothing here resizes after construction, so the pointer stays valid.
  AssetFile* target = nullptr;
};

TEST(EmbeddedFixture, AStreamThatDoesNotDecodeExactlyIsAbsentWithOneDiagnostic) {
  const struct {
    std::string_view what;
    void (*alter)(AlteredTable&);
  } cases[] = {
      {"corrupt", [](AlteredTable& t) { t.blob[t.target->offset + 2] ^= 0x5a; }},
      {"cut short", [](AlteredTable& t) { t.target->stored_size -= 3; }},
      {"longer than recorded", [](AlteredTable& t) { t.target->decoded_size -= 1; }},
      {"shorter than recorded", [](AlteredTable& t) { t.target->decoded_size += 1; }},
      {"bytes after its end",
       [](AlteredTable& t) {
         // Move the stream to the end of the blob and put one byte after it.
         const std::size_t size = t.target->stored_size;
         // The stream is copied out first, since inserting into blob may move its storage.
         const std::vector<std::uint8_t> stream(t.blob.begin() + t.target->offset,
                                                t.blob.begin() + t.target->offset + size);
         t.target->offset = t.blob.size();
         t.blob.insert(t.blob.end(), stream.begin(), stream.end());
         t.blob.push_back(0);
         t.target->stored_size = size + 1;
         // insert and push_back may reallocate, so the table's pointer and size are refreshed
         // last.
         t.table.blob = t.blob.data();
         t.table.blob_size = t.blob.size();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AlteredTable altered("/library/index.html");
    ASSERT_NE(altered.target, nullptr);
    c.alter(altered);
    std::vector<std::string> lines;
    // The capture collects every diagnostic printed while it lives, across the provider's
    // construction and the lookup.
    const core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    const AssetProvider assets(altered.table);
    EXPECT_FALSE(assets.get("/library/index.html").has_value());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[desktop] embedded file /library/index.html cannot be served: "))
        << lines[0];
    // Damage to one stream leaves the rest of the table served.
    EXPECT_TRUE(assets.get("/index.html").has_value());
  }
}

TEST(EmbeddedFixture, ATableWithoutFilesAnswersEveryLookupAbsent) {
  // A default table has no files, blob or pages, and every lookup must answer absent rather than
  // fail.
  const AssetProvider assets(AssetTable{});
  EXPECT_EQ(assets.find("/index.html"), nullptr);
  EXPECT_FALSE(assets.get("/index.html").has_value());
  EXPECT_TRUE(assets.csp_hashes("/index.html").page.empty());
  EXPECT_EQ(assets.stored_files().size(), 0u);
}

}  // namespace
}  // namespace mirelon::config
