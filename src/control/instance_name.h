#pragma once
// One instance per user and X display: the control socket and the instance lock are named for the
// display the program runs on, so that a start on `:2` neither finds nor forwards to the instance
// of `:1`. All instances of a user share the one history database.
//
// The name keeps what tells X servers apart and drops what does not:
//   ":1", ":1.0", "unix:1", "unix/:1", "localhost:1.0"  ->  "1"   (the local server number 1;
//       the screen number names a screen of the same server and clipboard)
//   "host.example:10.0"                                   ->  "host.example-10"
// Every character other than a letter, a digit, '.', '-' and '_' becomes '_', and the name is
// at most 64 characters, so it can never make the file name a path ('/' or ".." cannot appear
// on their own). Without a display (DISPLAY unset, empty or not of the form [host]:number[.screen])
// the names are the plain "vellumix.sock" and "vellumix.lock".
//
// THREAD-SAFETY: pure functions; the *ForThisDisplay ones read the environment.

#include <string>
#include <string_view>

namespace vellumix::app {

// The display part of the names ("1"), or empty without a usable display.
std::string DisplayTag(std::string_view display);

// "vellumix-<tag>.sock" / "vellumix-<tag>.lock", or the plain names when the tag is empty.
std::string SocketFileName(std::string_view display);
std::string LockFileName(std::string_view display);

// The same for the display named by DISPLAY.
std::string SocketFileNameForThisDisplay();
std::string LockFileNameForThisDisplay();

}  // namespace vellumix::app
