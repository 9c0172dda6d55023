/*
 * Sets up the three non-regular paths inside the given folder: a FIFO held open through one
 * read-write descriptor, /dev/null, and a Unix socket bound to a path. Each path is listed as an
 * entry beside the refusal text a reader is expected to report. The destructor closes both
 * descriptors, and release_fifo may close the FIFO's writer earlier.
 */
#include "support/special_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace pellucor::testing {

NonRegularFiles::NonRegularFiles(const std::filesystem::path& dir) {
  const std::filesystem::path fifo = dir / "held.fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Opening both ends at once does not wait for a reader; the FIFO then has a writer for good.
  fifo_writer_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fifo_writer_ < 0) throw std::runtime_error("cannot hold the FIFO open");

  const std::filesystem::path socket_path = dir / "bound.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the zero-initialized address already
  // holds, since memcpy copies only the path's characters.
  if (socket_path.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // When socket() fails, socket_ is negative and bind is not attempted; either failure throws.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind the Unix socket");
  }

  entries_ = {{"fifo held open", fifo, "Is a named pipe, not a regular file"},
              {"device", "/dev/null", "Is a character device, not a regular file"},
              {"socket", socket_path, "Is a socket, not a regular file"}};
}

NonRegularFiles::~NonRegularFiles() {
  release_fifo();
  if (socket_ >= 0) ::close(socket_);
}

void NonRegularFiles::release_fifo() {
  if (fifo_writer_ >= 0) ::close(fifo_writer_);
  // Resetting to -1 makes a second call, and the destructor after an early release, close nothing.
  fifo_writer_ = -1;
}

}  // namespace pellucor::testing
