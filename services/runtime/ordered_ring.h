#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include "services/runtime/worker_threads.h"

// Items numbered from 0, each worked on by one of a group of threads and taken in their order
// by the thread that owns the ring. Item k lives in slot k % slots, which its owner keeps: a
// thread claims the next item once it is supplied and its slot is free (item k - slots taken),
// works on it there and publishes it; the owner takes the items one after another, each once
// published, and taking it frees its slot. The owner never spins: it sleeps until the items it
// waits for are published, woken by the thread that publishes the last of them; a thread with
// nothing to claim watches a short while before it sleeps too.
namespace paginum {

class OrderedRing {
 public:
  static constexpr std::uint64_t everyItem = std::numeric_limits<std::uint64_t>::max();

  OrderedRing() = default;
  ~OrderedRing() { stopAndJoin(); }
  OrderedRing(const OrderedRing&) = delete;
  OrderedRing& operator=(const OrderedRing&) = delete;

  // Takes the room for `slots` items in flight and for `threads` threads; false when there is
  // none, and then none is kept. Items are supplied up to `supplied`: every item, unless the
  // owner hands them over one by one (supply).
  bool prepare(unsigned threads, std::size_t slots, std::uint64_t supplied = everyItem) {
    try {
      published_ = std::make_unique<std::atomic<std::uint64_t>[]>(slots);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!threads_.prepare(threads)) {
      published_.reset();
      return false;
    }
    slots_ = slots;
    supplied_ = supplied;
    return true;
  }

  // Starts the threads prepared for, fewer when the host has no more to give; returns how many
  // started. Thread t runs work(t, k) for each item k it claims; work returns true where its item
  // may end the owner's taking (the owner then wants to look soon).
  template <typename Work>
  unsigned start(Work work) {
    return threads_.start([this, work](unsigned thread) { run(thread, work); });
  }

  unsigned threads() const { return threads_.size(); }

  // The owner's side, on its thread alone.

  // Items below `items` may be claimed now.
  void supply(std::uint64_t items) {
    std::unique_lock lock(mutex_);
    supplied_ = items;
    wakeAThreadIfClaimable(lock);
  }

  // The item the owner takes next, and whether it is published.
  std::uint64_t next() const { return taken_.load(std::memory_order_relaxed); }
  bool nextPublished() const { return published(next()); }

  // Waits until the next item is published, or until `deadline`; returns whether it is. Lazily
  // (eager false), it sleeps on past that while the threads still have slots to work in and no
  // item that may end the taking has come: the owner then takes many items at once.
  bool waitForNext(std::chrono::steady_clock::time_point deadline, bool eager) {
    if (nextPublished() && eager) return true;
    std::unique_lock lock(mutex_);
    ownerEager_ = eager;
    ownerWants_ = 1;
    ownerWaiting_ = true;
    owner_.wait_until(lock, deadline, [this] { return ownerWanted(); });
    ownerWaiting_ = false;
    return nextPublished();
  }

  // Waits as long as it takes for the next `count` items (1 to slots) to be published. Woken
  // once for many items, the owner sleeps once for them too: each wake-up keeps it some 10 us
  // from the items after them, and the threads form the rest of the slots meanwhile.
  void waitForNext(std::size_t count) {
    if (published(next() + count - 1) && allPublished(count)) return;
    std::unique_lock lock(mutex_);
    ownerEager_ = true;
    ownerWants_ = count;
    ownerWaiting_ = true;
    owner_.wait(lock, [this] { return ownerWanted(); });
    ownerWaiting_ = false;
  }

  // The next item is taken: its slot is free for the item `slots` on.
  void takeNext() {
    std::unique_lock lock(mutex_);
    ++taken_;
    wakeAThreadIfClaimable(lock);
  }

  // No item from `item` on is claimed any more: it lies beyond the end of the work. A thread
  // may say so of the item after its own.
  void endBefore(std::uint64_t item) {
    std::lock_guard lock(mutex_);
    if (item < end_) end_ = item;
  }

  // Tells the threads to stop: each goes once done with the item it works on.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    claimable_.notify_all();
  }

  // Tells the threads to stop and waits until every one has gone.
  void stopAndJoin() {
    stop();
    threads_.join();
  }

  // For a run that ends once its owner has taken its last item: tells the threads to stop and
  // leaves them running, with `owner` (which holds this ring) and everything they touch, to the
  // process exit, instead of joining them and giving their memory back (1 to 3 ms of a 10 ms
  // run for 15 threads). That is safe only because every end of the program ends the process
  // with std::_Exit once all its output is written (exitProcess, termination.cc): no destructor
  // runs while a thread finishes its item, and nothing a thread touches is given back before it.
  // An owner that may still raise an error, or go on after its taking, destroys itself instead,
  // which joins the threads.
  template <typename Owner>
  void leaveToExit(Owner owner) {
    stop();
    static_cast<void>(owner.release());
  }

 private:
  static constexpr auto watchTime = std::chrono::microseconds(50);

  // With the mutex held, or watched without it.
  bool claimable() const {
    const std::uint64_t claimed = claimed_.load(std::memory_order_relaxed);
    return claimed < supplied_.load(std::memory_order_relaxed) &&
           claimed < end_.load(std::memory_order_relaxed) &&
           claimed < taken_.load(std::memory_order_relaxed) + slots_;
  }

  // Whether an item comes to be claimable within a short while, watched with the mutex let go:
  // the next one mostly comes sooner than a thread asleep would be woken, and the wake-up would
  // cost the owner that supplies it some 10 us. The thread watches on a processor of its own
  // (there are no more threads than processors), pausing between looks rather than giving the
  // processor up, which would cost a call to the host at every look.
  bool claimableSoon(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + watchTime;
    bool came = false;
    do {
      for (int k = 0; k < 64 && !came; ++k) {
        pauseAMoment();
        came = stopping_.load(std::memory_order_relaxed) || claimable();
      }
    } while (!came && std::chrono::steady_clock::now() < until);
    lock.lock();
    return came;
  }

  static void pauseAMoment() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  // Each wakes after the mutex is let go: woken while it is held, a thread would go straight
  // back to sleep on the mutex.
  void wakeAThreadIfClaimable(std::unique_lock<std::mutex>& lock) {
    const bool wake = idle_ > 0 && claimable();
    lock.unlock();
    if (wake) claimable_.notify_one();
  }
  bool published(std::uint64_t item) const {
    return published_[item % slots_].load(std::memory_order_acquire) == item + 1;
  }
  bool allPublished(std::size_t count) const {
    const std::uint64_t first = next();
    for (std::uint64_t item = first; item < first + count; ++item)
      if (!published(item)) return false;
    return true;
  }
  bool ownerWanted() const {
    if (!published(next() + ownerWants_ - 1) || !allPublished(ownerWants_)) return false;
    // Threads asleep for want of a slot wait on the owner.
    const bool slotsWanted = idle_ > 0 && claimed_ == taken_ + slots_;
    return ownerEager_ || mayEnd_ || slotsWanted;
  }
  void wakeOwnerIfWanted(std::unique_lock<std::mutex>& lock) {
    const bool wake = ownerWaiting_ && ownerWanted();
    lock.unlock();
    if (wake) owner_.notify_one();
    lock.lock();
  }

  template <typename Work>
  void run(unsigned thread, const Work& work) {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!stopping_ && !claimable()) {
        if (claimed_ >= end_) return;
        if (claimableSoon(lock)) continue;
        ++idle_;
        wakeOwnerIfWanted(lock);
        if (stopping_ || claimable()) {
          --idle_;
          continue;
        }
        claimable_.wait(lock);
        --idle_;
      }
      if (stopping_) return;
      const std::uint64_t item = claimed_++;
      // Threads wake one another while there is more to claim, which spares the owner the
      // wake-ups.
      const bool wakeAnother = idle_ > 0 && claimable();
      lock.unlock();
      if (wakeAnother) claimable_.notify_one();
      const bool mayEnd = work(thread, item);
      published_[item % slots_].store(item + 1, std::memory_order_release);
      lock.lock();
      mayEnd_ = mayEnd_ || mayEnd;
      wakeOwnerIfWanted(lock);
    }
  }

  std::unique_ptr<std::atomic<std::uint64_t>[]> published_;  // item + 1, once published
  std::size_t slots_ = 0;

  std::mutex mutex_;  // guards what follows; the atomics are changed with it held
  std::condition_variable claimable_;
  std::condition_variable owner_;
  std::atomic<std::uint64_t> supplied_{everyItem};
  std::atomic<std::uint64_t> end_{everyItem};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint64_t> taken_{0};  // changed by the owner alone
  std::atomic<bool> stopping_{false};
  unsigned idle_ = 0;  // threads asleep until an item is claimable
  bool ownerWaiting_ = false;
  bool ownerEager_ = false;
  std::size_t ownerWants_ = 1;  // the items the owner waits for, from the next on
  bool mayEnd_ = false;  // a published item may end the taking: the owner looks at every item

  WorkerThreads threads_;  // last: gone first, before what they use
};

}  // namespace paginum
