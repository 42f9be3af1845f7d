// The new-window handler and the link opener behind it: which addresses go
// to the browser, the answer that never waits for the browser, the order,
// the failures as written, and the bound on links waiting.
#include "desktop/link_opener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/web_view_hooks.h"
#include "tests/support/captured_diagnostics.h"
#include "tests/support/sync_helpers.h"

namespace mirelon::desktop {
namespace {

using test::eventually;

// A browser that writes down what it was asked to open and on which
// thread; with a gate, it starts only once the gate opens.
class FakeBrowser {
 public:
  explicit FakeBrowser(test::Gate* gate = nullptr, core::Status result = {}) : gate_(gate), result_(result) {}

  BrowserOpener opener() {
    return [this](std::string_view url) {
      asked_.put(std::string(url));
      if (gate_ != nullptr) (void)gate_->wait();
      std::lock_guard lock(mutex_);
      opened_.emplace_back(url);
      threads_.push_back(std::this_thread::get_id());
      return result_;
    };
  }
  // True once `count` links were asked for (opened or at the gate).
  bool asked(std::size_t count) { return asked_.wait_for(count); }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  test::Gate* gate_;
  core::Status result_;
  test::Mailbox<std::string> asked_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread::id> threads_;
};

TEST(NewWindow, WebLinksGoToTheBrowserInOrderAndEveryAnswerIsDeny) {
  const struct {
    std::string url;
    bool opened;
  } rows[] = {
      {"https://example.org/help", true},
      {"http://example.org/", true},
      {"HTTPS://example.org/", false},
      {"mailto:someone@example.org", false},
      {"about:blank", false},
      {"blob:mirelon://localhost/1234", false},
      {"data:text/html,hi", false},
      {"mirelon://localhost/index.html", false},
      {"httpsx://example.org", false},
      {"", false},
      {"https://example.org/last?q=1", true},
  };
  FakeBrowser browser;
  LinkOpener links(browser.opener());
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(handle_new_window(row.url, links), shell::NewWindowAnswer::Deny);
    if (row.opened) expected.push_back(row.url);
  }
  ASSERT_TRUE(eventually([&] { return links.idle(); }));
  EXPECT_EQ(browser.opened(), expected);
}

// A browser that takes its time to start (D-Bus activation, a sandbox's
// portal) holds up neither the answer nor the window's thread: the links
// wait, then open in the order they came, on another thread.
TEST(NewWindow, TheAnswerNeverWaitsForTheBrowser) {
  test::Gate starting;
  FakeBrowser browser(&starting);
  LinkOpener links(browser.opener());
  EXPECT_EQ(handle_new_window("https://example.org/a", links), shell::NewWindowAnswer::Deny);
  EXPECT_EQ(handle_new_window("https://example.org/b", links), shell::NewWindowAnswer::Deny);
  EXPECT_TRUE(browser.opened().empty());
  EXPECT_FALSE(links.idle());
  starting.open();
  ASSERT_TRUE(eventually([&] { return links.idle(); }));
  EXPECT_EQ(browser.opened(), (std::vector<std::string>{"https://example.org/a", "https://example.org/b"}));
  for (const std::thread::id thread : browser.threads()) EXPECT_NE(thread, std::this_thread::get_id());
  // A link after the thread ended starts another.
  EXPECT_EQ(handle_new_window("https://example.org/c", links), shell::NewWindowAnswer::Deny);
  ASSERT_TRUE(eventually([&] { return links.idle(); }));
  EXPECT_EQ(browser.opened().size(), 3u);
}

TEST(NewWindow, AFailedOpenIsWrittenWithoutQueryOrFragment) {
  test::CapturedDiagnostics diagnostics;
  FakeBrowser browser(nullptr, core::fail(std::string("No such file or directory (os error 2)")));
  LinkOpener links(browser.opener());
  EXPECT_EQ(handle_new_window("https://example.org/cb?code=abcd#token=secret", links), shell::NewWindowAnswer::Deny);
  ASSERT_TRUE(eventually([&] { return links.idle(); }));
  EXPECT_EQ(diagnostics.lines(),
            (std::vector<std::string>{
                "failed to open https://example.org/cb in the system browser: No such file or directory (os error 2)"}));
}

// While one link is being opened, kLinksWaiting more may wait; the next is
// refused and written as a failed open. The rest still open, in order.
TEST(NewWindow, AtMostSoManyLinksWait) {
  test::CapturedDiagnostics diagnostics;
  test::Gate starting;
  FakeBrowser browser(&starting);
  LinkOpener links(browser.opener());
  const auto link = [](std::size_t i) { return "https://example.org/" + std::to_string(i); };
  links.open(link(0));
  ASSERT_TRUE(browser.asked(1));
  for (std::size_t i = 1; i <= kLinksWaiting + 1; ++i) links.open(link(i) + "?t=secret");
  EXPECT_EQ(diagnostics.lines(), (std::vector<std::string>{"failed to open " + link(kLinksWaiting + 1) +
                                                   " in the system browser: 16 links are already waiting to open"}));
  starting.open();
  ASSERT_TRUE(eventually([&] { return links.idle(); }));
  std::vector<std::string> expected{link(0)};
  for (std::size_t i = 1; i <= kLinksWaiting; ++i) expected.push_back(link(i) + "?t=secret");
  EXPECT_EQ(browser.opened(), expected);
  EXPECT_EQ(diagnostics.lines().size(), 1u);
}

}  // namespace
}  // namespace mirelon::desktop
