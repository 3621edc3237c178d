#pragma once
// The text form of every time the program stores: UTC in RFC 3339 with whole seconds and "Z"
// (2026-03-01T13:55:55Z), whatever the local time zone is.
//
// THREAD-SAFETY: pure functions; no time-zone state is read.

#include <chrono>
#include <string>

namespace vellumix::base {

// `t` as RFC 3339 in UTC; the fraction of a second is dropped (towards the past).
std::string FormatUTC(std::chrono::sys_seconds t);

// The current wall-clock time, formatted by FormatUTC.
std::string NowUTC();

}  // namespace vellumix::base
