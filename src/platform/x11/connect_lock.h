#pragma once
// One lock for opening connections to the X server.
//
// libXau, which every new X connection uses to find its authority file, keeps its answer in a
// static buffer, so two threads connecting at once can read each other's half-written path. Every
// part of this component that opens a connection of its own (the clipboard watch and owner, one
// per hotkey, the window queries) holds this lock around the connect call.
//
// THREAD-SAFETY: the returned mutex is process-wide.

#include <mutex>

namespace vellumix::x11 {

inline std::mutex& ConnectMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace vellumix::x11
