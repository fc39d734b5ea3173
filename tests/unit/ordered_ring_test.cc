#include "services/runtime/ordered_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "services/runtime/termination_testing.h"

namespace paginum {
namespace {

using Clock = std::chrono::steady_clock;

// What a thread leaves in an item's slot: the owner checks that the item it takes is the one
// worked on there, and not the one before or after it in the same slot.
std::uint64_t workedOn(std::uint64_t item) {
  return item * 7 + 1;
}

// A ring and the slots it hands out, as the reading and the forming threads keep theirs.
struct Items {
  explicit Items(std::size_t slotCount) : slots(slotCount) {}
  std::vector<std::uint64_t> slots;
  std::atomic<std::uint64_t> claims{0};
  std::atomic<std::uint64_t> mostAhead{0};  // the furthest an item claimed was beyond the next
  OrderedRing ring;                         // last: its threads go first
};

// Works on item k in its slot, now and then for a while, so that items are published out of
// their order; notes how far ahead of the owner an item was claimed.
auto slowlyNowAndThen(Items& items) {
  return [&items](unsigned, std::uint64_t item) {
    items.claims.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t ahead = item - items.ring.next();
    std::uint64_t most = items.mostAhead.load(std::memory_order_relaxed);
    while (ahead > most && !items.mostAhead.compare_exchange_weak(most, ahead)) {
    }
    if ((item * 0x9E3779B97F4A7C15ull >> 60) < 3)
      std::this_thread::sleep_for(std::chrono::microseconds(item % 200));
    items.slots[item % items.slots.size()] = workedOn(item);
    return false;
  };
}

// Every item is taken in its order, once worked on, whatever the threads and the slots: with
// every item supplied at once and with the owner handing them over one at a time, and with
// the owner waiting lazily, eagerly, or for as many items as its slots hold (those left at the
// end). No item is claimed before its slot is free.
TEST(OrderedRing, TakesEveryItemInOrderOnceWorkedOn) {
  const struct {
    unsigned threads;
    std::size_t slots;
  } rings[] = {{1, 1}, {1, 4}, {2, 1}, {2, 2}, {3, 5}, {4, 64}, {8, 3}, {8, 16}};
  constexpr std::uint64_t total = 500;
  for (const auto& shape : rings)
    for (const bool handedOver : {false, true})
      for (const char* waiting : {"lazily", "eagerly", "for many"}) {
        const std::string what = std::to_string(shape.threads) + " threads, " +
                                 std::to_string(shape.slots) + " slots" +
                                 (handedOver ? ", handed over" : "") + ", waiting " + waiting;
        const bool eager = waiting[0] != 'l', many = waiting[0] == 'f';
        Items items(shape.slots);
        ASSERT_TRUE(items.ring.prepare(shape.threads, shape.slots, handedOver ? 0 : total)) << what;
        ASSERT_EQ(items.ring.start(slowlyNowAndThen(items)), shape.threads) << what;
        std::uint64_t supplied = 0;
        for (std::uint64_t item = 0; item < total; ++item) {
          // The owner supplies what its slots hold: those of the items it has not yet taken.
          if (handedOver) {
            supplied = std::min<std::uint64_t>(item + shape.slots, total);
            items.ring.supply(supplied);
          }
          ASSERT_EQ(items.ring.next(), item) << what;
          if (many && item % shape.slots == 0) {
            items.ring.waitForNext(std::min<std::uint64_t>(shape.slots, total - item));
            for (std::uint64_t after = item; after < std::min(item + shape.slots, total); ++after)
              ASSERT_EQ(items.slots[after % shape.slots], workedOn(after)) << what << ", " << after;
          }
          while (!items.ring.waitForNext(Clock::now() + std::chrono::milliseconds(1), eager)) {
          }
          ASSERT_EQ(items.slots[item % shape.slots], workedOn(item)) << what << ", item " << item;
          items.ring.takeNext();
        }
        items.ring.stopAndJoin();
        EXPECT_EQ(items.claims.load(), total) << what;
        EXPECT_LT(items.mostAhead.load(), shape.slots) << what;
      }
}

// Told to stop, each thread goes once done with its item, whether it works on one or sleeps for
// want of one: stopping returns with items still unclaimed, and none is claimed after it.
TEST(OrderedRing, StopsEachThreadAfterItsItem) {
  for (const unsigned threads : {1u, 3u, 8u})
    for (const std::uint64_t taken : {0u, 1u, 40u}) {
      Items items(4);
      ASSERT_TRUE(items.ring.prepare(threads, 4));
      ASSERT_EQ(items.ring.start(slowlyNowAndThen(items)), threads);
      for (std::uint64_t item = 0; item < taken; ++item) {
        items.ring.waitForNext(1);
        items.ring.takeNext();
      }
      items.ring.stopAndJoin();
      const std::uint64_t claims = items.claims.load();
      EXPECT_LE(claims, taken + 4) << threads << " threads, " << taken << " taken";
      EXPECT_GE(claims, taken) << threads << " threads";
    }
}

// A thread that finds its item is the last one ends the items: none after it is claimed, and
// the owner takes every one before it, whichever thread works on them.
TEST(OrderedRing, ClaimsNothingPastTheLastItem) {
  for (const std::uint64_t last : {0u, 1u, 17u, 300u}) {
    Items items(8);
    ASSERT_TRUE(items.ring.prepare(4, 8));
    std::atomic<std::uint64_t> beyond{0};
    const auto work = slowlyNowAndThen(items);
    items.ring.start([&](unsigned thread, std::uint64_t item) {
      if (item > last) beyond.fetch_add(1);
      work(thread, item);
      if (item == last) items.ring.endBefore(item + 1);
      return item == last;
    });
    for (std::uint64_t item = 0; item <= last; ++item) {
      while (!items.ring.waitForNext(Clock::now() + std::chrono::milliseconds(5), false)) {
      }
      ASSERT_EQ(items.slots[item % 8], workedOn(item)) << "item " << item;
      items.ring.takeNext();
    }
    items.ring.stopAndJoin();
    // Items after the last that were claimed before it was found were at most the slots' worth.
    EXPECT_LT(beyond.load(), 8u) << "last " << last;
  }
}

// Waiting for an item that is not worked on yet returns at the deadline, told it is not there.
TEST(OrderedRing, WaitsNoLongerThanTheDeadline) {
  for (const bool eager : {false, true}) {
    Items items(2);
    ASSERT_TRUE(items.ring.prepare(2, 2, 0));  // nothing supplied
    items.ring.start(slowlyNowAndThen(items));
    const auto deadline = Clock::now() + std::chrono::milliseconds(10);
    EXPECT_FALSE(items.ring.waitForNext(deadline, eager));
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_FALSE(items.ring.nextPublished());
    EXPECT_EQ(items.claims.load(), 0u);
  }
}

struct Refused {};

// An owner whose taking of an item fails (a write refused) has written exactly the items before
// it, in order, and destroying the ring on the way out joins its threads with items still being
// worked on.
TEST(OrderedRing, ARefusedWriteComesAfterExactlyTheItemsBeforeIt) {
  for (const std::uint64_t refusedAt : {0u, 1u, 9u, 100u}) {
    std::vector<std::uint64_t> written;
    bool refused = false;
    try {
      auto items = std::make_unique<Items>(6);
      ASSERT_TRUE(items->ring.prepare(3, 6, 0));
      items->ring.start(slowlyNowAndThen(*items));
      for (std::uint64_t item = 0;; ++item) {
        items->ring.supply(item + 6);
        items->ring.waitForNext(1);
        if (item == refusedAt) throw Refused{};
        written.push_back(items->slots[item % 6]);
        items->ring.takeNext();
      }
    } catch (const Refused&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t item = 0; item < refusedAt; ++item) expected.push_back(workedOn(item));
    EXPECT_EQ(written, expected) << "refused at " << refusedAt;
  }
}

// A ring left to the exit does not wait for its threads: the process ends at once, with the
// status it was given, while one thread still works on its item and the others wait for one.
TEST(OrderedRing, LeftToTheExitTheProcessEndsWhileThreadsWork) {
  const auto leaveAndEnd = [] {
    auto items = std::make_unique<Items>(4);
    std::atomic<bool> working{false};
    if (!items->ring.prepare(3, 4)) exitProcess(2);
    items->ring.start([&working](unsigned, std::uint64_t item) {
      if (item == 1) {
        working = true;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      return false;
    });
    items->ring.waitForNext(1);
    items->ring.takeNext();
    while (!working) std::this_thread::yield();
    items->ring.leaveToExit(std::move(items));
    exitProcess(7);
  };
  EXPECT_EXIT(leaveAndEnd(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace paginum
