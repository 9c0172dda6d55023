#include "shell/run.h"

#include <unistd.h>

#include <asio/post.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app.h"
#include "base/joined_thread.h"
#include "core/app_dirs.h"
#include "core/config.h"
#include "shell/assets.h"
#include "shell/event_sink.h"
#include "shell/ipc_bridge.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/webview_host.h"

namespace pellucor::shell {

std::string_view bridge_script();  // generated from bridge.js

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr std::string_view kAppOrigin = "pellucor://localhost";
constexpr int kStageNiceness = 10;

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  _exit(101);
}

// What the generated application context holds: the fixed window settings, the origins the
// page may live on and the index over the embedded page.
struct AppContext {
  WindowSettings window;
  std::unique_ptr<AssetServer> assets;
};

AppContext build_context(const Environment& env, bool automation) {
  AppContext context;
  WindowSettings& window = context.window;
  window.label = "main";
  window.title = "Pellucor";
  window.icon_name = "com.pellucor";
  window.width = 1200;
  window.height = 800;
  window.scheme = "pellucor";
#ifdef PELLUCOR_DEV_SERVER
  window.start_url = "http://localhost:1420/";
  window.origins = OriginPolicy({std::string(kAppOrigin), "http://localhost:1420"});
  window.developer_extras = true;
#else
  window.start_url = std::string(kAppOrigin) + "/index.html";
  window.origins = OriginPolicy({std::string(kAppOrigin)});
#endif
  window.bridge_script = std::string(bridge_script());
  const auto data = user_data_dir(env);
  const auto cache = user_cache_dir(env);
  if (data && cache) {
    window.data_dir = *data / "com.pellucor" / "webview";
    window.cache_dir = *cache / "com.pellucor" / "webview";
  }
  window.automation = automation;
  context.assets = std::make_unique<AssetServer>(embedded_assets());
  return context;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_on_own_thread(const Environment& env, bool automation) {
  std::optional<AppContext> context;
  const bool ran = run_joined_thread(kContextThreadStack, "gen-context", [&] {
    try {
      context.emplace(build_context(env, automation));
    } catch (...) { context.reset(); }
  });
  if (!ran) fatal("unable to create thread with 8MiB stack");
  if (!context) fatal("generated application context panicked during creation");
  return std::move(*context);
}

}  // namespace

void run(RunOptions options) {
  // 1. Configuration and the platform.
  const Environment env = Environment::process();
  AppConfig config = load_config(env);
  const bool has_display = init_platform({.program = "com.pellucor", .application = "Pellucor"});

  // The window comes last; everything before it reaches it through this pointer.
  std::unique_ptr<WebviewHost> host;
  PostFn post_to_main = [&host](std::function<void()> fn) {
    if (host) host->post_to_main(std::move(fn));
  };

  // 2. Plugins: the save dialog and the file write it unlocks.
  SavedPaths saved_paths;
  ShowSaveChooser chooser = [&host](const SaveDialogOptions& dialog, SaveChooserDone done) {
    host->show_save_chooser(dialog, std::move(done));
  };
  if (options.save_chooser) chooser = options.save_chooser(std::move(chooser));

  // 3. The application core: AppState, runtime and command table, kept until the process ends.
  auto events = std::make_shared<ShellEventSink>();
  auto* core = new app::App(std::move(config), events);  // never destroyed: the process ends with _exit
  // Stage work (scrubbing, embedding, clustering: every core for seconds) yields to the window's
  // threads, so clicks and frames are answered while a build runs.
  core->runtime().set_blocking_niceness(kStageNiceness);
  RunBlocking run_blocking = [core](std::function<void()> fn) {
    asio::post(core->runtime().blocking_pool(), std::move(fn));
  };

  // 4. The bridge: shell facilities by name, every other name to the command table.
  FacilityTable facilities;
  facilities.emplace(std::string(kSaveDialogName), make_save_dialog_facility(saved_paths, std::move(chooser)));
  facilities.emplace(std::string(kWriteFileName), make_write_file_facility(saved_paths, run_blocking));
  if (options.extend) options.extend(*core, *events, run_blocking, facilities);

  // 5. The generated context on its own thread.
  AppContext context = build_context_on_own_thread(env, options.automation);
  IpcBridge bridge(*core, std::move(facilities), context.window.origins, post_to_main);

  // 6. The window.
  if (!has_display) fatal("error while running application: cannot open display");
  HostCallbacks callbacks;
  callbacks.serve_asset = [&context](std::string_view method, std::string_view host_name, std::string_view path) {
    return context.assets->serve(method, host_name, path);
  };
  callbacks.on_message = [&bridge](std::string_view page_uri, PostedMessage message, AnswerFn answer) {
    bridge.handle(page_uri, std::move(message), std::move(answer));
  };
  callbacks.on_document_changed = [&bridge] { bridge.document_changed(); };
  auto created = create_webview_host(context.window, std::move(callbacks));
  if (!created) fatal("error while running application: " + created.error());
  host = std::move(created.value());
  events->attach(*host);

  // 7. The event loop; closing the window ends the process.
  host->run();
  _exit(0);  // not reached: run() ends the process
}

}  // namespace pellucor::shell
