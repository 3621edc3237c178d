// The control socket and the instance lock are named for the X display, so that each display of
// a user gets an instance of its own, and no display name can make the file name a path.
#include "control/instance_name.h"

#include <gtest/gtest.h>

namespace vellumix::app {
namespace {

TEST(InstanceNameTest, NamesFollowTheDisplayServer) {
  struct Case {
    const char* display;
    const char* socket;
  };
  const Case cases[] = {
      // One local server, however it is named; the screen number does not matter.
      {":1", "vellumix-1.sock"},
      {":1.0", "vellumix-1.sock"},
      {":1.1", "vellumix-1.sock"},
      {"unix:1", "vellumix-1.sock"},
      {"localhost:1.0", "vellumix-1.sock"},
      {":10", "vellumix-10.sock"},
      // Another host keeps its name.
      {"host.example:10.0", "vellumix-host.example-10.sock"},
      // Whatever the text, it stays one file name in the data directory.
      {"../../etc/x:1", "vellumix-.._.._etc_x-1.sock"},
      {"a/b:2", "vellumix-a_b-2.sock"},
      // No usable display: the plain names.
      {"", "vellumix.sock"},
      {"wayland-0", "vellumix.sock"},
      {":", "vellumix.sock"},
      {":x", "vellumix.sock"},
      {":1/..", "vellumix.sock"},
      {":1.x", "vellumix.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const std::string socket = SocketFileName(c.display);
    EXPECT_EQ(socket, c.socket);
    EXPECT_EQ(socket.find('/'), std::string::npos);
    std::string lock = socket;
    lock.replace(lock.size() - 4, 4, "lock");
    EXPECT_EQ(LockFileName(c.display), lock);
  }
}

TEST(InstanceNameTest, ALongHostNameIsCut) {
  const std::string display = std::string(300, 'h') + ":3";
  const std::string socket = SocketFileName(display);
  EXPECT_LE(socket.size(), 100u);  // fits a socket address beside the data directory
  EXPECT_TRUE(socket.ends_with("-3.sock"));
}

}  // namespace
}  // namespace vellumix::app
