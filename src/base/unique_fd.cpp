/*
 * Implements the closing paths of the descriptor owner and the creation of owned pipe ends.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vellumix::base {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::Close() {
  const int fd = Release();
  if (fd < 0) return Ok();
  // EINTR counts as success: the descriptor is already gone, and a retry could close one reopened
  // elsewhere.
  if (::close(fd) != 0 && errno != EINTR) return Error::FromErrno(errno);
  return Ok();
}

Result<Pipe> MakePipe(bool nonBlocking) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) {
    return Error::FromErrno(errno).Wrap("pipe");
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace vellumix::base
