// Paths that are not regular files, for the readers that must refuse them at once: a FIFO whose
// writing end the test holds open (a reader that opened and read it would wait for data that
// never comes), a device (/dev/null) and a bound Unix socket, each with the refusal's text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <type_traits>
#include <vector>

namespace pellucor::testing {

class NonRegularFiles {
 public:
  struct Entry {
    std::string name;
    std::filesystem::path path;
    std::string error;  // the I/O error's display text
  };

  // Creates the FIFO and the socket inside `dir`, which must outlive this object.
  explicit NonRegularFiles(const std::filesystem::path& dir);
  ~NonRegularFiles();
  NonRegularFiles(const NonRegularFiles&) = delete;
  NonRegularFiles& operator=(const NonRegularFiles&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }

  // `call`'s value, run on its own thread. When it has not answered within five seconds the test
  // fails and the FIFO's writing end is closed, so a reader stuck on it sees the end and the call
  // still ends.
  template <typename F>
  std::invoke_result_t<F> answered_at_once(F call) {
    auto future = std::async(std::launch::async, std::move(call));
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the call waited on a file that is not a regular file";
      release_fifo();
    }
    return future.get();
  }

 private:
  void release_fifo();

  int fifo_writer_ = -1;
  int socket_ = -1;
  std::vector<Entry> entries_;
};

}  // namespace pellucor::testing
