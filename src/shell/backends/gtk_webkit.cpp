// The Linux backend of WebviewHost: GTK 3 and WebKitGTK 4.1. Every GTK, WebKit and JSC object
// is touched on the main thread only; other threads reach it through the main queue. No C++
// exception leaves a GLib callback: the callbacks call into code that answers errors as values.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "base/glib_handles.h"
#include "base/utf8.h"
#include "shell/backends/context_menu.h"
#include "shell/backends/webkit_handles.h"
#include "shell/main_queue.h"
#include "shell/webview_host.h"

namespace pellucor::shell {
namespace {

// Fixed body for events: name and payload arrive as arguments, so the payload is parsed as JSON
// data and never run as script.
constexpr const char* kEventBody = "window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(payload) }));";
constexpr const char* kHandlerName = "pellucor";

// The main queue's turns as a GLib idle source: below input and redraw, so a waiting click or
// frame goes before the next queued function.
void schedule_idle(MainQueue::Turn turn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        return (*static_cast<MainQueue::Turn*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new MainQueue::Turn(std::move(turn)), [](gpointer data) { delete static_cast<MainQueue::Turn*>(data); });
}

bool is_blank_page(std::string_view uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

// Every byte of a string value, NULs included: a copy that stopped at a NUL would turn the name
// "get_app_config\0x" into a command that exists. JSC's conversion stops at a lone surrogate.
std::string string_bytes(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return {};
  gsize size = 0;
  GCharPtr text(static_cast<gchar*>(g_bytes_unref_to_data(bytes, &size)));  // takes the reference
  std::string out(text.get(), size);
  // Arguments may hold a password (connect_imap); the copy handed on is the only one left.
  explicit_bzero(text.get(), size);
  return out;
}

// One field of the posted object, as the protocol takes it. A string whose UTF-8 is shorter (in
// UTF-16 units) than its own length held a lone surrogate that did not convert; its text is then
// taken from the string with U+FFFD in place of each (toWellFormed, run in the message's own
// context, which no page script reaches).
PostedField read_field(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || jsc_value_is_undefined(value.get())) return {};
  if (jsc_value_is_boolean(value.get())) return PostedField::truth(jsc_value_to_boolean(value.get()));
  if (jsc_value_is_number(value.get())) return PostedField::count(jsc_value_to_double(value.get()));
  if (!jsc_value_is_string(value.get())) return PostedField::other();
  std::string text = string_bytes(value.get());
  GObjectPtr<JSCValue> length(jsc_value_object_get_property(value.get(), "length"));
  if (length && jsc_value_is_number(length.get()) &&
      jsc_value_to_double(length.get()) == static_cast<double>(utf16_length(text))) {
    return PostedField::string(std::move(text));
  }
  explicit_bzero(text.data(), text.size());
  GObjectPtr<JSCValue> whole(jsc_value_object_invoke_method(value.get(), "toWellFormed", G_TYPE_NONE));
  return PostedField::string(whole && jsc_value_is_string(whole.get()) ? string_bytes(whole.get()) : "\uFFFD", false);
}

class GtkWebkitHost final : public WebviewHost {
 public:
  GtkWebkitHost(WindowSettings settings, HostCallbacks callbacks)
      : settings_(std::move(settings)), callbacks_(std::move(callbacks)) {}

  Result<void, std::string> create();

  void post_to_main(std::function<void()> fn) override { queue_.post(std::move(fn)); }
  void emit(std::string_view name, std::string_view payload_json) override;
  void show_save_chooser(const SaveDialogOptions& options, SaveChooserDone done) override;
  [[noreturn]] void run() override {
    gtk_main();
    _exit(0);
  }

 private:
  void document_changed() {
    if (callbacks_.on_document_changed) callbacks_.on_document_changed();
    // The old document's texts and answers (hundreds of megabytes, in pieces of one) went back to
    // the heap, which glibc keeps unless asked: the program returns to its idle size.
    malloc_trim(0);
  }

  bool shows_app_page() const {
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri && settings_.origins.is_app_uri(uri);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  WindowSettings settings_;
  HostCallbacks callbacks_;
  MainQueue queue_{&schedule_idle};
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

void GtkWebkitHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkWebkitHost*>(self_ptr);
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::string host;
  if (GUriPtr parsed{g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)}) {
    host = g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  }
  AssetResponse answer = self->callbacks_.serve_asset(method ? method : "GET", host, path ? path : "/");

  const GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header map replaces what set_content_type put there, so the type goes in it too, or
  // fetch() sees none.
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  for (const HttpHeader& header : answer.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkWebkitHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self_ptr) {
  auto* self = static_cast<GtkWebkitHost*>(self_ptr);
  const gchar* uri = webkit_web_view_get_uri(self->view_);
  // Anything but an object has none of the fields, and the protocol answers it as such.
  PostedMessage message;
  if (jsc_value_is_object(value)) {
    for (const auto& [name, field] : kPostedFields) message.*field = read_field(value, name);
  }

  // The reply value is made in the message's own context. (A JSCContext created before the web
  // context would also keep WebKitWebDriver's sessions from starting.)
  struct Pending {
    GObjectPtr<JSCContext> js;
    WebKitScriptMessageReplyPtr reply;
  };
  auto pending = std::make_shared<Pending>(Pending{
      adopt_ref(jsc_value_get_context(value)), WebKitScriptMessageReplyPtr(webkit_script_message_reply_ref(reply))});
  AnswerFn answer = [pending](std::string text) {
    // Taken out here, on the main thread: copies of this function may end on other threads.
    const Pending taken = std::move(*pending);
    GObjectPtr<JSCValue> script_text(jsc_value_new_string(taken.js.get(), text.c_str()));
    // The script value is a copy: ours goes before WebKit makes its own for the web process.
    std::string().swap(text);
    webkit_script_message_reply_return_value(taken.reply.get(), script_text.get());
  };
  self->callbacks_.on_message(uri ? uri : "", std::move(message), std::move(answer));
  return TRUE;
}

gboolean GtkWebkitHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self_ptr) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* self = static_cast<GtkWebkitHost*>(self_ptr);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      !(self->settings_.origins.is_app_uri(target) || is_blank_page(target))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkWebkitHost::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) {
  drop_navigation_items(menu);
  return FALSE;
}

void GtkWebkitHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  const WebKitApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "Pellucor");
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkWebkitHost*>(self)->view_;
                   }),
                   self_ptr);
}

void GtkWebkitHost::on_destroy(GtkWidget*, gpointer self_ptr) {
  // The process ends here: AppState, the executors and running commands are abandoned on
  // purpose, since destroying them under running worker threads would be a use-after-free.
  static_cast<GtkWebkitHost*>(self_ptr)->queue_.close();
  gtk_main_quit();
  _exit(0);
}

Result<void, std::string> GtkWebkitHost::create() {
  // The view takes its own references to the data manager, context, content manager and settings.
  GObjectPtr<WebKitWebsiteDataManager> manager(
      settings_.data_dir && settings_.cache_dir
          ? webkit_website_data_manager_new("base-data-directory", settings_.data_dir->c_str(), "base-cache-directory",
                                            settings_.cache_dir->c_str(), nullptr)
          : webkit_website_data_manager_new_ephemeral());
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  webkit_web_context_register_uri_scheme(context.get(), settings_.scheme.c_str(), &GtkWebkitHost::on_scheme_request,
                                         this, nullptr);
  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(&GtkWebkitHost::on_automation_started), this);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::vector<std::string> patterns;
  for (const std::string& origin : settings_.origins.origins()) patterns.push_back(origin + "/*");
  std::vector<const gchar*> allow;
  for (const std::string& pattern : patterns) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  const WebKitUserScriptPtr script(
      webkit_user_script_new(settings_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  g_signal_connect(content.get(), "script-message-with-reply-received::pellucor",
                   G_CALLBACK(&GtkWebkitHost::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName, nullptr);

  GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(web_settings.get(), settings_.developer_extras);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                       content.get(), "settings", web_settings.get(), "is-controlled-by-automation",
                                       settings_.automation ? TRUE : FALSE, nullptr));
  if (!view_) return Unexpected(std::string("the web view could not be created"));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebkitHost::on_decide_policy), this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebkitHost::on_context_menu), nullptr);
  // Whatever the page left unfinished belongs to its document: a committed load (reload,
  // navigation) or a lost web process ends it.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWebkitHost*>(self)->document_changed();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     static_cast<GtkWebkitHost*>(self)->document_changed();
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, settings_.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_icon_name(GTK_WINDOW(window_), settings_.icon_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebkitHost::on_destroy), this);
  if (settings_.automation) {
    // The driver closes its window through the view.
    g_signal_connect(view_, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }),
                     window_);
  }
  webkit_web_view_load_uri(view_, settings_.start_url.c_str());
  gtk_widget_show_all(window_);
  return {};
}

void GtkWebkitHost::emit(std::string_view name, std::string_view payload_json) {
  if (!shows_app_page()) return;
  const std::string name_text(name), payload_text(payload_json);
  if (!g_utf8_validate(name_text.c_str(), -1, nullptr) || !g_utf8_validate(payload_text.c_str(), -1, nullptr)) return;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name_text.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kEventBody, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// The user's download folder from the XDG user dirs; home when none is set or it is missing.
std::filesystem::path download_folder() {
  std::error_code error;
  const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && std::filesystem::is_directory(downloads, error)) return downloads;
  return g_get_home_dir();
}

void GtkWebkitHost::show_save_chooser(const SaveDialogOptions& options, SaveChooserDone done) {
  const ChooserStart start = chooser_start(options, download_folder());
  // The open dialog and the answer it owes; released when the user answers.
  struct Open {
    GObjectPtr<GtkFileChooserNative> native;
    SaveChooserDone done;
  };
  auto open = std::make_unique<Open>(
      Open{GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
               start.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel")),
           std::move(done)});
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->native.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  for (const FileFilter& entry : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const std::string& ext : entry.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(open->native.get());
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* answered, gint response, gpointer data) {
                     std::unique_ptr<Open> finished(static_cast<Open*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (const GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(answered))}) {
                         path = name.get();
                       }
                     }
                     finished->native.reset();
                     finished->done(std::move(path));
                   }),
                   open.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace

bool init_platform(const PlatformNames& names) {
  g_set_prgname(names.program.c_str());
  g_set_application_name(names.application.c_str());
  return gtk_init_check(nullptr, nullptr);
}

Result<std::unique_ptr<WebviewHost>, std::string> create_webview_host(WindowSettings settings,
                                                                      HostCallbacks callbacks) {
  if (!gdk_display_get_default()) return Unexpected(std::string("no display"));
  auto host = std::make_unique<GtkWebkitHost>(std::move(settings), std::move(callbacks));
  if (auto created = host->create(); !created) return Unexpected(std::move(created).error());
  return std::unique_ptr<WebviewHost>(std::move(host));
}

}  // namespace pellucor::shell
