#include "app/runtime.h"

#include <algorithm>

namespace pellucor::app {

std::size_t default_thread_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(static_cast<int>(std::max<std::size_t>(1, worker_threads))),
      keep_running_(asio::make_work_guard(workers_)),
      blocking_(std::max<std::size_t>(1, blocking_threads)) {
  worker_threads_.reserve(worker_threads);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, worker_threads); ++i) {
    worker_threads_.emplace_back([this] { workers_.run(); });
  }
}

Runtime::~Runtime() {
  keep_running_.reset();
  workers_.stop();
  for (auto& t : worker_threads_) t.join();
  blocking_.join();
  credential_lane_.join();
  transfers_.join();
}

}  // namespace pellucor::app
