// open_in_browser in a process whose XDG folders name a script as the
// default https handler. The script records its arguments, then waits for
// the test's word, so it is still running when the call has returned.
// The folders are set before GIO first reads them, for the whole process.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account/open_in_browser.h"
#include "tests/support/temp_folder.h"

namespace mirelon::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BrowserEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<test::TempFolder>("mirelon-browser");
    const fs::path root = folder_->path();
    for (const char* sub : {"data/applications", "config", "system-data", "system-config", "records"}) {
      fs::create_directories(root / sub);
    }
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("MIRELON_TEST_BROWSER_FOLDER", root.c_str(), 1);

    // Each argument ends with a NUL byte: a blank or a newline inside one
    // stays inside it. The handler lets go of the test's output streams at
    // once (a runner waits for them to close) and says when it ends.
    const fs::path script = root / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "exec </dev/null >/dev/null 2>&1\n"
                             "d=\"$MIRELON_TEST_BROWSER_FOLDER\"\n"
                             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/records/$$.tmp\"\n"
                             "mv \"$d/records/$$.tmp\" \"$d/records/$$.args\"\n"
                             "i=0\n"
                             "while [ ! -e \"$d/release\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                             "touch \"$d/records/$$.done\"\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(root / "data/applications/mirelon-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=mirelon-test-browser.desktop\n";
  }

  // The handlers still waiting end before their folder goes.
  void TearDown() override {
    std::ofstream(folder_->path() / "release") << "";
    const auto count = [&](std::string_view extension) {
      std::size_t n = 0;
      for (const auto& entry : fs::directory_iterator(folder_->path() / "records")) {
        if (entry.path().extension() == extension) ++n;
      }
      return n;
    };
    for (int i = 0; i < 2000 && count(".done") < count(".args"); ++i) std::this_thread::sleep_for(5ms);
    folder_.reset();
  }

 private:
  std::unique_ptr<test::TempFolder> folder_;
};

[[maybe_unused]] testing::Environment* const kBrowserEnvironment =
    testing::AddGlobalTestEnvironment(new BrowserEnvironment);

fs::path records_folder() { return fs::path(std::getenv("MIRELON_TEST_BROWSER_FOLDER")) / "records"; }

// The argument lists the handler recorded so far.
std::vector<std::vector<std::string>> recorded_calls() {
  std::vector<std::vector<std::string>> calls;
  for (const auto& entry : fs::directory_iterator(records_folder())) {
    if (entry.path().extension() != ".args") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    calls.push_back(std::move(args));
  }
  return calls;
}

bool wait_for_calls(std::size_t count) {
  for (int i = 0; i < 2000; ++i) {
    if (recorded_calls().size() >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Children of this process, zombies included.
std::size_t child_count() {
  std::size_t children = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("PPid:")) {
        std::istringstream fields(line.substr(5));
        std::string parent;
        fields >> parent;
        if (parent == me) ++children;
        break;
      }
    }
  }
  return children;
}

TEST(OpenInBrowser, HandsTheUrlToTheHandlerAsOneArgument) {
  const std::string urls[] = {
      "https://mirelon.app/login?desktop_auth=http%3A%2F%2F127.0.0.1%3A4711%2Fcb&desktop_state=ab",
      "https://example.test/a b/\"quoted\"/'single'?q=$HOME;x&y=`id`|z\\w",
  };
  std::size_t calls = 0;
  for (const std::string& url : urls) {
    // From a thread of its own, as the sign-in's worker calls it.
    core::Status opened = core::fail(std::string("not called"));
    std::thread([&] { opened = open_in_browser(url); }).join();
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    ++calls;
    // The call has returned while the handler still waits for the word.
    ASSERT_TRUE(wait_for_calls(calls));
    EXPECT_FALSE(fs::exists(records_folder().parent_path() / "release"));
  }
  std::vector<std::vector<std::string>> recorded = recorded_calls();
  std::vector<std::vector<std::string>> expected;
  for (const std::string& url : urls) expected.push_back({url});
  std::sort(recorded.begin(), recorded.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorded, expected);
  // The handlers run on, and none is a child of ours to reap.
  EXPECT_EQ(child_count(), 0u);
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(OpenInBrowser, FailsWithoutTheUrl) {
  const std::size_t before = recorded_calls().size();
  const std::string secret = "s3cr3t-state";
  const struct {
    std::string url;
    std::string text;  // empty: any text without the URL
  } cases[] = {
      {std::string("https://mirelon.app/?state=") + secret + std::string("\0tail", 5), "Invalid argument (os error 22)"},
      {"mirelon-no-handler://" + secret + "/x", ""},
  };
  for (const auto& c : cases) {
    const core::Status opened = open_in_browser(c.url);
    ASSERT_FALSE(opened.ok()) << c.url;
    if (!c.text.empty()) {
      EXPECT_EQ(opened.error().text, c.text);
    }
    EXPECT_FALSE(opened.error().text.empty());
    EXPECT_EQ(opened.error().text.find(secret), std::string::npos) << opened.error().text;
  }
  EXPECT_EQ(recorded_calls().size(), before);
}

}  // namespace
}  // namespace mirelon::account
