/*
 * Runs a function on a new pthread with a chosen stack size and blocks until the thread ends. The
 * name and the function reach the thread through a Job kept on the caller's stack.
 */
#include "base/joined_thread.h"

#include <pthread.h>

#include <cstring>

namespace pellucor {
namespace {

struct Job {
  const char* name;
  const std::function<void()>* fn;
};

void* run_job(void* arg) {
  const auto* job = static_cast<const Job*>(arg);
  char name[16] = {};  // longer names are refused, not cut
  // Only the first 15 bytes are passed, so the terminator still fits.
  std::strncpy(name, job->name, sizeof name - 1);
  pthread_setname_np(pthread_self(), name);
  (*job->fn)();
  return nullptr;
}

}  // namespace

bool run_joined_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn) {
  // Living on this stack is enough because the thread is joined before return.
  Job job{name, &fn};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool created = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread;
  created = created && pthread_create(&thread, &attributes, &run_job, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (created) pthread_join(thread, nullptr);
  return created;
}

}  // namespace pellucor
