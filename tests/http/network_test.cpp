// The connectivity probe: any HTTP answer is reachable, every failure is not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_boards.h"
#include "foundation/network.h"
#include "support/process.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using test::FakeBoards;
using test::FakeReply;

// Reachable means that a final HTTP answer came, whatever its status: /moved leads to a 500 and
// still counts. A redirect loop never reaches a final answer, so it does not count, although the
// server replied each time.
TEST(Connectivity, AnyAnswerIsReachableAndEveryFailureIsNot) {
  FakeBoards::remove_rewrites();
  FakeBoards server;
  server.reply("/error", FakeReply::status_only(500, "down"));
  server.reply("/moved", FakeReply::redirect("/error"));
  server.reply("/loop", FakeReply::redirect("/loop"));
  server.reply("/slow", FakeReply::json({{"ok", true}}).with_delay(3s));
  test::SilentListener silent(false);

  struct Case {
    std::string url;
    bool reachable;
  };
  const std::vector<Case> cases = {
      {server.base_url() + "/error", true},
      {server.base_url() + "/unknown", true},  // a 404 is an answer
      {server.base_url() + "/moved", true},
      {server.base_url() + "/loop", false},
      {server.base_url() + "/slow", false},
      {silent.url(), false},
      {"http://127.0.0.1:" + std::to_string(test::free_port()) + "/", false},
      {"not a url", false},
  };
  // The limit of 0.4 s is far below the 3 s delay of /slow, so that case has to run into the
  // timeout.
  for (const auto& c : cases) EXPECT_EQ(is_url_reachable(c.url, 0.4), c.reachable) << c.url;
}

// The addresses are tried one after the other in the given order, and a failed one leads on to the
// next.
TEST(Connectivity, StopsAtTheFirstReachableAddress) {
  FakeBoards::remove_rewrites();
  FakeBoards server;
  server.reply("/down", FakeReply::json({}).with_delay(3s));
  server.reply("/up", FakeReply::json({}));
  server.reply("/never", FakeReply::json({}));
  const std::string base = server.base_url();
  EXPECT_TRUE(has_internet_connection({base + "/down", base + "/up", base + "/never"}, 0.3));
  EXPECT_EQ(server.request_count("/down"), 1u);
  EXPECT_EQ(server.request_count("/up"), 1u);
  // No request here shows that the probe ended at /up, and that the addresses are not asked in
  // parallel.
  EXPECT_EQ(server.request_count("/never"), 0u);

  server.clear_requests();
  // An empty list is "no connection" and sends nothing, so the single request counted below
  // belongs to the probe of /down.
  EXPECT_FALSE(has_internet_connection({}, 0.3));
  EXPECT_FALSE(has_internet_connection({base + "/down"}, 0.3));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Connectivity, ProbesFromSeveralThreadsAtOnce) {
  FakeBoards::remove_rewrites();
  FakeBoards server;
  server.reply("/up", FakeReply::json({}));
  // The closed port comes first, so every probe passes through a failure before it succeeds.
  const std::vector<std::string> urls = {"http://127.0.0.1:" + std::to_string(test::free_port()) + "/",
                                         server.base_url() + "/up"};
  std::vector<std::thread> threads;
  std::atomic<int> reachable{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) reachable += has_internet_connection(urls, 1.0) ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  // Six threads with five probes each make 30 successes, and each one reaches /up exactly once.
  EXPECT_EQ(reachable.load(), 30);
  EXPECT_EQ(server.request_count("/up"), 30u);
}

}  // namespace
}  // namespace bw
