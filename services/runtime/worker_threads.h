#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "services/runtime/start_gate.h"
#include "services/runtime/terminal.h"

// A group of worker threads, the one way the program runs threads of its own: each starts with
// every signal but the faults held (the terminal's signals stay the main thread's), meets a
// fault on a stack of its own, as the main thread would, and waits behind a start gate until all
// of them exist. How the work is told to stop, and when the threads may be left to the process
// exit, is the ordered ring's (ordered_ring.h), which runs every group; join waits for every
// thread.
namespace paginum {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Takes the memory for `count` threads' fault stacks, and their room; false when there is
  // none. Made by the caller's thread: made on each thread, as its first allocation, it costs the
  // allocator an arena of the thread's own, whose mapping waits on the next thread's stack
  // being mapped (15 threads took 1 ms to start so, 0.5 ms without).
  bool prepare(unsigned count) {
    try {
      faultStacks =
          std::make_unique_for_overwrite<char[]>(std::size_t{count} * threadFaultStackSize);
      threads.reserve(count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    prepared = count;
    return true;
  }

  // Starts the threads prepared for, thread k running work(k) once every one exists; fewer
  // when the host has no more to give. Returns how many started. A thread that went on at once
  // would fault in its memory while the next thread's stack is being mapped, and each waits on
  // the other's hold of the address space (starting 15 threads took 6-12 ms that way, about
  // 1 ms behind the gate).
  template <typename Work>
  unsigned start(Work work) {
    {
      const SignalsLeftToMainThread heldInThreads;
      for (unsigned k = 0; k < prepared; ++k) {
        char* const faultStack = faultStacks.get() + std::size_t{k} * threadFaultStackSize;
        try {
          threads.emplace_back([this, work, k, faultStack] {
            const ThreadFaultStack onItsOwnStack(faultStack);
            gate.waitUntilOpen();
            work(k);
          });
        } catch (const std::system_error&) {
          break;  // as many as the host allows
        } catch (const std::bad_alloc&) {
          break;
        }
      }
    }
    gate.open();
    return size();
  }

  // Waits for every thread to end; the owner has told their work to stop.
  void join() {
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }

  unsigned size() const { return static_cast<unsigned>(threads.size()); }

 private:
  std::unique_ptr<char[]> faultStacks;
  std::vector<std::thread> threads;
  StartGate gate;
  unsigned prepared = 0;
};

}  // namespace paginum
