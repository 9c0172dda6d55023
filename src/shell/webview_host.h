// WebviewHost: the one window of the program and its web view, behind an interface that names no
// platform type. The backend (backends/gtk_webkit.cpp on Linux) creates the window titled and
// sized as the settings say, serves the app scheme through `serve_asset`, injects the bridge
// script at document start into the top frame of app pages only, hands every script message to
// `on_message` as the fields shell/bridge_protocol.h names (kPostedFields; nothing else of the
// posted object is read), calls `on_document_changed` whenever the view's document is replaced (a
// load committed, the web process gone) before any message of the new document, refuses
// navigation, new windows and frames off the app origins, removes Back, Forward, Stop and Reload
// from the context menu, and ends the process with status 0 as soon as the window is closed (no
// destructor runs, no thread is joined: commands still running are abandoned).
//
// Threads: create, run, emit and show_save_chooser on the main thread only; post_to_main from any
// thread. Callbacks run on the main thread; none may throw.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/assets.h"
#include "shell/ipc_bridge.h"
#include "shell/save_chooser.h"

namespace pellucor::shell {

struct WindowSettings {
  std::string label;      // "main"
  std::string title;      // "Pellucor"
  std::string icon_name;  // from the icon theme: "com.pellucor"
  int width = 0;
  int height = 0;
  std::string scheme;  // "pellucor": requests for it go to serve_asset
  std::string start_url;
  OriginPolicy origins{{}};
  std::string bridge_script;
  // Website data (local storage) and cache folders; either unknown gives an ephemeral profile.
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> cache_dir;
  bool developer_extras = false;
  // Lets WebKitWebDriver drive this window (test executable only).
  bool automation = false;
};

struct HostCallbacks {
  // A request of the app scheme; `host` and `path` as the URI has them.
  std::function<AssetResponse(std::string_view method, std::string_view host, std::string_view path)> serve_asset;
  // A message of the page shown at `page_uri`.
  std::function<void(std::string_view page_uri, PostedMessage, AnswerFn)> on_message;
  std::function<void()> on_document_changed;
};

class WebviewHost {
 public:
  virtual ~WebviewHost() = default;
  // Queues `fn` for the main thread; functions run in the order posted. Dropped once the window
  // is gone.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Dispatches a DOM CustomEvent `name` with detail JSON.parse(payload_json) on window, when an
  // app page is shown; dropped otherwise. The payload is passed as data, never evaluated.
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
  // The platform's save chooser, modal for the window.
  virtual void show_save_chooser(const SaveDialogOptions& options, SaveChooserDone done) = 0;
  // Runs the event loop; never returns (closing the window ends the process).
  [[noreturn]] virtual void run() = 0;
};

// How the desktop knows the program: its program name (the window class and the id of its
// desktop entry, "com.pellucor") and its name in words ("Pellucor").
struct PlatformNames {
  std::string program;
  std::string application;
};

// Names the program for the desktop and connects to the display; false when there is no
// display. Call once, first, before create_webview_host.
bool init_platform(const PlatformNames& names);

// Creates the window and starts loading settings.start_url; the error text names the cause.
[[nodiscard]] Result<std::unique_ptr<WebviewHost>, std::string> create_webview_host(WindowSettings settings,
                                                                                    HostCallbacks callbacks);

}  // namespace pellucor::shell
