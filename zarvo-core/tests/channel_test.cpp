/*
 * Exercises a channel with cloneable senders and one receiver, plus a bell that several receivers
 * can share. Items queued before the last sender goes away are still delivered, and the end is
 * reported after them. A bell is used by reading its count, checking the channels, then waiting
 * for the count to move on.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace zarvo_core::channel;
using namespace std::chrono_literals;

TEST(Channel, ManySendersOneReceiverLoseNothing) {
  auto [tx, rx] = make<int>();
  std::vector<std::thread> threads;
  // Each thread owns a copy of the sender, destroyed when the thread ends. A sender kept in this
  // function would leave the receive loop waiting for ever.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(t * 1000 + i));
    });
  { auto drop = std::move(tx); }  // only the threads' copies remain
  std::vector<int> seen(8000, 0);
  int count = 0;
  while (auto v = rx.recv()) {
    ++seen[static_cast<std::size_t>(*v)];
    ++count;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 8000);  // closed only after every sender left and everything was drained
  for (int s : seen) EXPECT_EQ(s, 1);
}

TEST(Channel, TimeoutClosedAndGoneReceiver) {
  auto [tx, rx] = make<int>();
  int out = 0;
  EXPECT_EQ(rx.recv_timeout(10ms, out), RecvStatus::Timeout);
  tx.send(7);
  EXPECT_EQ(rx.recv_timeout(10ms, out), RecvStatus::Item);
  EXPECT_EQ(out, 7);
  {
    auto [tx2, rx2] = make<int>();
    { auto gone = std::move(rx2); }
    EXPECT_FALSE(tx2.send(1));
  }
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv_timeout(10ms, out), RecvStatus::Closed);
}

TEST(Channel, ABellWakesAReaderOfTwoChannelsOnASendOrAnEnd) {
  auto [numbers_tx, numbers] = make<int>();
  auto [words_tx, words] = make<std::string>();
  auto bell = std::make_shared<Bell>();
  numbers.set_bell(bell);
  words.set_bell(bell);

  auto seen = bell->rung();
  EXPECT_FALSE(bell->wait(seen, 10ms));  // nothing happened
  std::thread sender([tx = std::move(words_tx)] { tx.send("tea"); });
  EXPECT_TRUE(bell->wait(seen, 10s));
  sender.join();
  EXPECT_EQ(words.try_recv(), "tea");

  // A send before the wait began is not missed.
  seen = bell->rung();
  numbers_tx.send(1);
  EXPECT_TRUE(bell->wait(seen, 0ms));

  seen = bell->rung();
  std::thread closer([tx = std::move(numbers_tx)]() mutable { auto gone = std::move(tx); });
  EXPECT_TRUE(bell->wait(seen, 10s));
  closer.join();
  int out = 0;
  // The 1 sent earlier is still queued although its sender is gone, so it comes out before Closed.
  EXPECT_EQ(numbers.recv_timeout(0ms, out), RecvStatus::Item);
  EXPECT_EQ(numbers.recv_timeout(0ms, out), RecvStatus::Closed);
}
