/*
 * Runs replies and IPC channels from many threads at once. The first test gives each thread its
 * own logged reply, answers two of every three and drops the rest, then counts the logged texts.
 * The channel tests copy one IpcChannel into every thread. They check that all sends land in the
 * recording with each thread's order kept, and that dropping the only view while a thread sends
 * makes later sends fail.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "shell/api/channel.h"
#include "shell/api/reply.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_view.h"
#include "tests/shell/answer_log.h"

namespace mirelon::shell {
namespace {

using test::AnswerLog;
using test::logged_reply;

TEST(ThreadedReply, EachCallIsAnsweredOnceFromItsOwnThread) {
  constexpr int kCalls = 32;
  auto log = std::make_shared<AnswerLog>();
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    // Every third call is dropped unanswered on its thread.
    threads.emplace_back([reply = logged_reply(log), i]() mutable {
      if (i % 3 != 0) reply.answer_json(i);
    });
  }
  for (std::thread& t : threads) t.join();

  std::map<std::string, int> count;
  for (const Answer& answer : log->answers()) ++count[answer.text];
  ASSERT_EQ(log->answers().size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    if (i % 3 != 0) {
      EXPECT_EQ(count[std::to_string(i)], 1) << i;
    }
  }
  // The dropped replies are the i divisible by 3 among 0 to 31, that is 0, 3, …, 30: eleven of
  // them, which (32 + 2) / 3 also gives.
  EXPECT_EQ(count[std::string(kUnansweredCallText)], (kCalls + 2) / 3);
}

TEST(ThreadedChannel, SendsFromManyThreadsAllArrive) {
  constexpr int kThreads = 8;
  constexpr int kMessagesEach = 50;
  auto recording = std::make_shared<headless::Recording>();
  auto view = std::make_shared<headless::RecordingView>(recording);
  const IpcChannel channel(view, 9);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([channel, t] {
      for (int m = 0; m < kMessagesEach; ++m) {
        EXPECT_TRUE(channel.send(nlohmann::json::array({t, m})).ok());
      }
    });
  }
  for (std::thread& t : threads) t.join();

  const std::vector<nlohmann::json> messages = recording->messages(9);
  // 8 threads of 50 sends give 400 messages; the interleaving across threads is free, so only
  // per-thread order is checked below.
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kMessagesEach));
  // Each thread's messages keep their order.
  std::vector<int> next(kThreads, 0);
  for (const nlohmann::json& message : messages) {
    const int t = message.at(0).get<int>();
    EXPECT_EQ(message.at(1).get<int>(), next[static_cast<std::size_t>(t)]++);
  }
}

TEST(ThreadedChannel, AViewClosedWhileSendingOnlyFailsLaterSends) {
  auto recording = std::make_shared<headless::Recording>();
  auto view = std::make_shared<headless::RecordingView>(recording);
  const IpcChannel channel(view, 2);
  std::thread sender([channel] {
    // Results are ignored because sends racing the reset may succeed or fail; only the send after
    // the join is checked.
    for (int m = 0; m < 200; ++m) (void)channel.send(m);
  });
  view.reset();
  sender.join();
  EXPECT_FALSE(channel.send(0).ok());
}

}  // namespace
}  // namespace mirelon::shell
