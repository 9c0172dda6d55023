#include "shell/run.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app.h"
#include "core/app_dirs.h"
#include "core/config.h"
#include "shell/assets.h"
#include "shell/event_sink.h"
#include "shell/ipc_bridge.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/fs.h"
#include "shell/webview_host.h"

#ifdef PELLUCOR_AUTOMATION
#include <nlohmann/json.hpp>
#endif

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
  struct Job {
    const Environment& env;
    bool automation;
    std::optional<AppContext> context;
  } job{env, automation, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), "gen-context");
        try {
          job->context.emplace(build_context(job->env, job->automation));
        } catch (...) {
          job->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) fatal("generated application context panicked during creation");
  return std::move(*job.context);
}

#ifdef PELLUCOR_AUTOMATION
// Test executable only: the save dialog answers from PELLUCOR_AUTOMATION_SAVE_ANSWER when it is
// set (a path, or empty for a cancel), so tests need no chooser window.
std::optional<std::optional<std::string>> scripted_save_answer() {
  const char* answer = std::getenv("PELLUCOR_AUTOMATION_SAVE_ANSWER");
  if (answer == nullptr) return std::nullopt;
  if (*answer == '\0') return std::optional<std::string>();
  return std::optional<std::string>(answer);
}

// Test executable only: "automation.emit_events" {name, payloads: [JSON values]} emits the
// payloads in order from a worker thread, standing in for a command's progress events.
Facility make_test_event_source(app::EventSink& sink, RunBlocking run_blocking) {
  return [&sink, run_blocking](std::string args_json, app::ReplyFn reply) {
    const auto args = nlohmann::json::parse(args_json, nullptr, false);
    if (!args.is_object() || !args.contains("name") || !args["name"].is_string() || !args.contains("payloads") ||
        !args["payloads"].is_array()) {
      return reply({false, "Invalid arguments for command automation.emit_events"});
    }
    run_blocking([&sink, args, reply] {
      for (const auto& payload : args["payloads"]) sink.emit(args["name"].get<std::string>(), payload.dump());
      reply({true, "null"});
    });
  };
}
#endif

}  // namespace

void run(RunOptions options) {
  // 1. Configuration and the platform.
  const Environment env = Environment::process();
  AppConfig config = load_config(env);
  g_set_prgname("com.pellucor");
  g_set_application_name("Pellucor");
  const bool has_display = init_platform();

  // The window comes last; everything before it reaches it through this pointer.
  std::unique_ptr<WebviewHost> host;
  PostFn post_to_main = [&host](std::function<void()> fn) {
    if (host) host->post_to_main(std::move(fn));
  };

  // 2. Plugins: the save dialog and the file write it unlocks.
  SavedPaths saved_paths;
  ShowSaveChooser chooser = [&host](const SaveDialogOptions& dialog, std::function<void(std::optional<std::string>)> done) {
#ifdef PELLUCOR_AUTOMATION
    if (auto answer = scripted_save_answer()) return done(std::move(*answer));
#endif
    host->show_save_chooser(dialog, std::move(done));
  };

  // 3. The application core: AppState, runtime and command table, kept until the process ends.
  auto events = std::make_shared<ShellEventSink>();
  auto* core = new app::App(std::move(config), events);  // never destroyed: the process ends with _exit
  // Stage work (scrubbing, embedding, clustering: every core for seconds) yields to the window's
  // threads, so clicks and frames are answered while a build runs.
  core->runtime().set_blocking_niceness(kStageNiceness);
#ifdef PELLUCOR_AUTOMATION
  // Test executable only: the model commands fetch from a loopback hub over plain http.
  if (const char* hub = std::getenv("PELLUCOR_AUTOMATION_MODEL_HUB")) {
    core->context().model_hub.base = hub;
    core->context().model_hub.ner_owner = "test-owner";
    core->context().model_hub.download.allow_http = true;
  }
#endif
  RunBlocking run_blocking = [core](std::function<void()> fn) {
    asio::post(core->runtime().blocking_pool(), std::move(fn));
  };

  // 4. The bridge: shell facilities by name, every other name to the command table.
  FacilityTable facilities;
  facilities.emplace(std::string(kSaveDialogName), make_save_dialog_facility(saved_paths, std::move(chooser)));
  facilities.emplace(std::string(kWriteFileName), make_write_file_facility(saved_paths, run_blocking));
#ifdef PELLUCOR_AUTOMATION
  facilities.emplace("automation.emit_events", make_test_event_source(*events, run_blocking));
#endif

  // 5. The generated context on its own thread.
  AppContext context = build_context_on_own_thread(env, options.automation);
  IpcBridge bridge(*core, std::move(facilities), context.window.origins, post_to_main);

  // 6. The window.
  if (!has_display) fatal("error while running application: cannot open display");
  HostCallbacks callbacks;
  callbacks.serve_asset = [&context](std::string_view method, std::string_view host_name, std::string_view path) {
    return context.assets->serve(method, host_name, path);
  };
  callbacks.on_message = [&bridge](PageMessage message, AnswerFn answer) {
    bridge.handle(std::move(message), std::move(answer));
  };
  auto created = create_webview_host(context.window, std::move(callbacks));
  if (!created) fatal("error while running application: " + created.error());
  host = std::move(created.value());
  events->attach(*host);

  // 7. The event loop; closing the window ends the process.
  host->run();
  _exit(0);  // not reached: run() ends the process
}

}  // namespace pellucor::shell
