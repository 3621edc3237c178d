#pragma once
// Giving memory back to the system after work on big buffers.
//
// The C library keeps freed memory for reuse; after a clip of tens of megabytes has been read,
// stored or listed, that reserve would keep the process at several times its usual size for the
// rest of its life. ReleaseFreeMemory hands it back; TuneAllocator makes big buffers come from
// mappings of their own, which are returned the moment they are freed.
//
// THREAD-SAFETY: both may be called from any thread.

#include <cstddef>

namespace vellumix::base {

// Buffers at least this big are mapped on their own (see TuneAllocator): a text of a few hundred
// KiB, its copies and its conversions then leave no hole in the heap when they are freed.
inline constexpr std::size_t kBigBufferBytes = 128 << 10;
// How many heaps the C library may keep. By default every thread that allocates while the others
// hold theirs gets a heap of its own, up to eight per core; the program starts short tasks all
// the time (a list load, a paste, a capture of the active window), and each of those heaps kept
// its own reserve and its own scattered survivors, so that the process grew for hours. The few
// threads that allocate at once share two.
inline constexpr int kMallocArenas = 2;
// Work on a clip at least this big is followed by ReleaseFreeMemory: reading and storing it
// leaves many smaller pieces behind in the heap.
inline constexpr std::size_t kTrimAfterBytes = 256 << 10;

// Fixes the C library's threshold for mapping a buffer on its own at kBigBufferBytes (by default
// the threshold rises with every big buffer freed, so that later big buffers stay in the heap
// after they are freed) and its number of heaps at kMallocArenas. Called once at start-up,
// before other threads run.
void TuneAllocator();

// Returns the free memory the C library holds to the system.
void ReleaseFreeMemory();

}  // namespace vellumix::base
