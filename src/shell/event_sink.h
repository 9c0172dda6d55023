// ShellEventSink: the program's EventSink. Commands emit from any thread; each event is queued
// for the main thread (the same queue as command replies, so a reply never overtakes the events
// emitted before it) and handed to the window there, which drops it unless an app page is shown.
// Events emitted before the window exists are dropped. Thread-safe; never blocks.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "app/events.h"
#include "shell/webview_host.h"

namespace pellucor::shell {

class ShellEventSink final : public app::EventSink {
 public:
  // Main thread, once the window exists; the host must then live until the process ends.
  void attach(WebviewHost& host) { host_.store(&host); }

  void emit(std::string_view name, std::string payload_json) override {
    WebviewHost* host = host_.load();
    if (host == nullptr) return;
    host->post_to_main(
        [host, name = std::string(name), payload = std::move(payload_json)] { host->emit(name, payload); });
  }

 private:
  std::atomic<WebviewHost*> host_{nullptr};
};

}  // namespace pellucor::shell
