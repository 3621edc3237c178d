#pragma once
// One lock for opening connections to the X server.
//
// libXau, which every new X connection uses to find its authority file, keeps its answer in a
// static buffer, so two threads connecting at once can read each other's half-written path. The
// components that open their own connections (the clipboard change watch, one per hotkey) hold
// this lock around the connect call.
//
// THREAD-SAFETY: the returned mutex is process-wide.

#include <mutex>

namespace vellumix::base {

inline std::mutex& XConnectMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace vellumix::base
