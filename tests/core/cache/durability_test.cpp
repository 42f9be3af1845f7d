// Watches the order in which a cache write reaches the disk. This binary
// defines fsync and rename itself: every call in the process comes here
// first, is noted while a test listens, and goes on to the C library.

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/cache/stem_cache.h"
#include "tests/core/cache/cache_fixture.h"

namespace {

// fsync and rename are wrapped for the whole process, so events from any thread go through this
// mutex. Only calls made while g_listening is set are kept.
std::mutex g_events_mutex;
bool g_listening = false;
std::vector<std::string> g_events;

void note(std::string event) {
  std::lock_guard lock(g_events_mutex);
  if (g_listening) g_events.push_back(std::move(event));
}

// Finds the file behind a descriptor through its /proc/self/fd link. readlink does not
// null-terminate, so its returned length bounds the string, and a failure gives "?".
std::string path_of_fd(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
}

template <class Fn>
Fn next_definition(const char* name) {
  // RTLD_NEXT finds the next definition after this binary's own, so each wrapper can forward to
  // the C library's function.
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  // A function-local static, so the lookup happens once, on the first call.
  static const auto real = next_definition<int (*)(int)>("fsync");
  note("fsync " + std::filesystem::path(path_of_fd(fd)).filename().string());
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  note("rename " + std::filesystem::path(from).filename().string());
  return real(from, to);
}

namespace mirelon::core {
namespace {

TEST(StemCacheDurability, TheTemporaryFileReachesTheDiskBeforeItIsRenamed) {
  test::TempFolder folder;
  auto cache = StemCache::create(folder.path());
  {
    std::lock_guard lock(g_events_mutex);
    g_listening = true;
  }
  cache->put("https://cdn.example/song.m4a", test::pattern_bytes(100000, 3));
  std::vector<std::string> events;
  {
    std::lock_guard lock(g_events_mutex);
    g_listening = false;
    events = g_events;
  }
  ASSERT_EQ(cache->read("https://cdn.example/song.m4a"), test::pattern_bytes(100000, 3));

  // The entry appears through a rename of a name ending in .tmp. The test then looks for an fsync
  // of that same file name earlier in the list.
  const auto renamed = std::find_if(events.begin(), events.end(), [](const std::string& event) {
    return event.starts_with("rename ") && event.ends_with(".tmp");
  });
  ASSERT_NE(renamed, events.end()) << "the entry appears by renaming a temporary file";
  const std::string temporary_name = renamed->substr(std::string("rename ").size());
  const auto synced = std::find(events.begin(), events.end(), "fsync " + temporary_name);
  // std::find gives end() when no such fsync was noted, and end() never comes before renamed, so a
  // missing fsync also fails.
  EXPECT_LT(synced, renamed) << "the temporary file " << temporary_name << " was not synced first";
}

}  // namespace
}  // namespace mirelon::core
