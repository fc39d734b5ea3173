#pragma once

#include <condition_variable>
#include <mutex>

// Where threads that have just been created wait until all of them exist: each then faults in
// its own memory while no other is being created, which would contend with it for the address
// space. A mutex and a condition rather than std::atomic<bool>::wait, which some C++ libraries
// (those without a futex beneath it) can leave asleep after the notify.
namespace paginum {

class StartGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  void waitUntilOpen() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace paginum
