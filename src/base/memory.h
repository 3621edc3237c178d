#pragma once
// Giving memory back to the system: one policy for the whole program.
//
// The C library keeps freed memory for reuse, and SQLite keeps the pages it read in its cache;
// after a clip of tens of megabytes has been read, stored or listed, or after a burst of work on
// the database, that reserve would keep the process at several times its usual size for as long
// as it runs. So:
//   - at start-up, TuneAllocator makes big buffers come from mappings of their own (returned the
//     moment they are freed) and bounds the number of heaps;
//   - whoever ends a piece of work that allocated much (a big clip stored, read or restored, the
//     popup's rows released, any use of the database) calls GiveBackSoon, which never blocks;
//   - the one MemoryGiveBack of the program then gives back once, when no such call came for
//     kGiveBackQuiet, and at the latest kGiveBackLatest after the first call of a busy spell:
//     the caches registered with it (SQLite's) first, then the C library's free memory. An idle
//     program is never woken for it.
//
// THREAD-SAFETY: every function and member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"

namespace vellumix::base {

// Buffers at least this big are mapped on their own (see TuneAllocator): a text of a few hundred
// KiB, its copies and its conversions then leave no hole in the heap when they are freed.
inline constexpr std::size_t kBigBufferBytes = 128 << 10;
// How many heaps the C library may keep. By default every thread that allocates while the others
// hold theirs gets a heap of its own, up to eight per core; each heap keeps its own reserve and
// its own scattered survivors. The program's threads (the task pool's, the capture's, the
// GUI's) share two.
inline constexpr int kMallocArenas = 2;
// Work on a clip at least this big is followed by GiveBackSoon: reading and storing it leaves
// many smaller pieces behind in the heap.
inline constexpr std::size_t kTrimAfterBytes = 256 << 10;
// A give-back follows the last GiveBackSoon of a spell by this much: at the end of a burst of
// copies, restores or popup loads, not during one...
inline constexpr Clock::duration kGiveBackQuiet = std::chrono::milliseconds(250);
// ... and the first one by no more than this, so that a spell that never pauses still gives
// back every second. Longer, the heap between two give-backs held a few megabytes more all
// through a long run of copies (the soak's lowest resident size of each minute).
inline constexpr Clock::duration kGiveBackLatest = std::chrono::seconds(1);

// Fixes the C library's threshold for mapping a buffer on its own at kBigBufferBytes (by default
// the threshold rises with every big buffer freed, so that later big buffers stay in the heap
// after they are freed) and its number of heaps at kMallocArenas. Called once at start-up,
// before other threads run.
void TuneAllocator();

// Asks the running MemoryGiveBack for a give-back after the coming quiet spell. Never blocks;
// does nothing while none runs (tests, the command-line tools).
void GiveBackSoon();

// The task that gives memory back after quiet spells. One at a time is installed as the target
// of GiveBackSoon (the latest made); destroying it uninstalls it.
class MemoryGiveBack {
 public:
  struct Timing {
    Clock::duration quiet = kGiveBackQuiet;
    Clock::duration latest = kGiveBackLatest;
  };
  // `releaseCaches` runs first at every give-back, on the give-back's task, with a context that
  // ends with `ctx` (and within the spell's timing): it hands back what caches of their own hold
  // (SQLite's page cache). The task ends when `ctx` ends or at destruction.
  MemoryGiveBack(const Context& ctx, std::function<void(const Context&)> releaseCaches,
                 Timing timing);
  MemoryGiveBack(const Context& ctx, std::function<void(const Context&)> releaseCaches);
  // Ends the task and joins it.
  ~MemoryGiveBack();
  MemoryGiveBack(const MemoryGiveBack&) = delete;
  MemoryGiveBack& operator=(const MemoryGiveBack&) = delete;

  // What GiveBackSoon does with this one.
  void Soon();

  // Whether a give-back is due (Soon was called since the last one).
  bool Pending() const;
  // How many give-backs have run.
  int Count() const;

 private:
  void run();

  const std::function<void(const Context&)> releaseCaches_;
  const Timing timing_;
  Context ctx_;
  CancelFunc cancel_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // The first and the last request of the spell that has not been given back yet.
  std::optional<Clock::time_point> first_;  // GUARDED_BY(mu_)
  Clock::time_point last_;                  // GUARDED_BY(mu_)
  int count_ = 0;                           // GUARDED_BY(mu_)
  std::jthread task_;                       // declared last: started once the rest is set
};

}  // namespace vellumix::base
