// MainQueue: the hand-off of functions to the main thread. Functions run in the order posted,
// one per main-loop turn: handing a reply of megabytes to the page takes the main thread for a
// while, and a click or a frame that is waiting goes first, never behind a whole batch of them.
//
// The main loop is injected: `schedule` is called with a turn function whenever the queue goes
// from idle to having work, and must arrange for the main loop to call that turn repeatedly, at
// a priority below input and redraw, until it returns false (the GTK backend adds it as an idle
// source). While a turn is scheduled no second one is. A turn runs at most one function.
//
// Threads: post and close from any thread; `schedule` is called with the queue's lock held, so it
// must only register the turn (never run it, never post). Turns run on the main thread. After
// close, pending and later functions are dropped. A function posted by a running function runs
// on a later turn.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace pellucor::shell {

class MainQueue {
 public:
  using Turn = std::function<bool()>;
  using Schedule = std::function<void(Turn turn)>;

  explicit MainQueue(Schedule schedule) : schedule_(std::move(schedule)) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> fn);
  void close();

 private:
  // Runs the oldest function; false (and unscheduled) when there was none.
  bool run_next();

  Schedule schedule_;
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace pellucor::shell
