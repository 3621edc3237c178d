// The control socket's command reader over arbitrary client bytes, through a real socket pair:
// the popup opens exactly when the one read (at most 64 bytes) is "popup", newline optional;
// any other line reaches the command handler as read, and its answer comes back on the socket.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/logger.h"
#include "control/ipc.h"
#include "fuzz/fuzz_check.h"

using vellumix::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vellumix::base::Logger log(vellumix::base::Level::Error, [](std::string_view) {});
  // A socket buffer holds far more than this, so the write below never blocks.
  if (size > 4096) return 0;
  int fds[2];
  Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  const auto text = vellumix::fuzz::AsText(data, size);
  Check(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
  ::shutdown(fds[1], SHUT_WR);
  int shown = 0;
  std::vector<std::string> lines;
  auto onCommand = [&](std::string_view line, std::string& reply) {
    lines.emplace_back(line);
    reply = "ok";
    return true;
  };
  vellumix::app::HandleIPCConn(
      fds[0], [&] { ++shown; }, log, vellumix::base::Context::Background(), onCommand);
  std::string answer(128, '\0');
  const ssize_t n = ::read(fds[1], answer.data(), answer.size());
  answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::close(fds[1]);

  auto first = text.substr(0, 64);
  const bool popup = first == "popup" || first == "popup\n";
  Check(shown == (popup ? 1 : 0), "the popup opens exactly for the popup command");
  if (!popup && !first.empty()) {
    if (first.back() == '\n') first.remove_suffix(1);
    Check(lines.size() == 1 && lines[0] == first, "the command line arrives as read");
    Check(answer == "ok\n", "the answer comes back as one line");
  } else {
    Check(lines.empty() && answer.empty(), "no command and no answer");
  }
  return 0;
}
