/*
 * Runs the application on GTK and WebKitGTK: the main loop, windows with their web views, the tray
 * icon, activation links and the page bridge. At startup run() sets up icons, web context and link
 * handler; the first command line then calls the started callback, and later ones go to the hooks.
 * Window work from other threads reaches the widgets through call_on_main or post_main. A page's
 * call arrives as a message from the web process, is parsed, handed to the deliver hook and
 * answered once through its resolver. Events go the other way, as script run in the bridged views.
 * Impl holds the shared state.
 */
#include "gtk/gtk_shell.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/fsutil.hpp"
#include "common/log_targets.hpp"
#include "desktop/desktop_entry.hpp"
#include "gtk/bridge_script.hpp"
#include "json/write.hpp"
#include "logs/log.hpp"

namespace zarvo_pos::gtk {
namespace fs = std::filesystem;
namespace logs = zarvo_core::logs;
using shell::Result;
using shell::Status;

namespace {

constexpr std::string_view kTarget = targets::kShell;
constexpr const char* kScheme = "zarvo";
// How often an unregistered tray icon is looked at, and how many times it is made anew.
constexpr guint kTrayCheckSeconds = 2;
// Three checks two seconds apart make about 6 s before a remake. After five remakes the sixth such
// wait ends in giving up, about 36 s in all if the panel's watcher is there throughout.
constexpr int kTrayPatienceChecks = 3;
constexpr int kTrayRemakes = 5;

// Takes the error over and frees it, so it may be called once per error and the pointer is dead
// afterwards. Null is accepted and gives the stand-by text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::string mime_of(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"}};
  // The match is on the ending, in lower case. serve_embedded sends nosniff with its answers, so
  // WebKit does not guess a better type: a new kind of asset needs its own entry above, or a
  // script or style sheet would be refused as application/octet-stream.
  for (const auto& [ext, type] : types)
    if (path.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

// The embedded agent interface: zarvo://app/<path> from the GResource bundle under /zarvo/ui,
// never from the file system, with the content security policy on every answer.
void serve_embedded(WebKitURISchemeRequest* request, gpointer data) {
  // Points at the string inside Impl's options, handed over when the scheme was registered; it has
  // to stay in place as long as the web context can ask for pages.
  const auto* csp = static_cast<const std::string*>(data);
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  // Parsed without the encoded flag, so GLib hands out the path percent-decoded and the test for
  // dots below sees %2e%2e as two dots. An address that does not parse leaves the host empty and
  // ends as a 404.
  GUri* uri = g_uri_parse(raw_uri, G_URI_FLAGS_NONE, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* bytes = nullptr;
  // The host must be app, and the path is put behind the bundle's prefix: /assets/a.js is looked
  // up as /zarvo/ui/assets/a.js. A path with a parent step is not looked up at all.
  if (host == "app" && path.find("/../") == std::string::npos && !path.ends_with("/.."))
    bytes = g_resources_lookup_data(("/zarvo/ui" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  int status = 200;
  std::string type = mime_of(path);
  if (!bytes) {
    status = 404;
    type = "text/plain; charset=utf-8";
    static const char kMissing[] = "not found";
    // The bytes are not copied, which is why the array is static; the minus one leaves out the
    // closing NUL.
    bytes = g_bytes_new_static(kMissing, sizeof kMissing - 1);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  // The header list replaces what the response knew, its type included.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The page's scripts are ES modules, fetched in CORS mode; WebKit checks even the page's own
  // origin against this header for a custom scheme. Only that origin is named.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(shell::kEmbeddedOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes the header list over, so it is not released here. Response, stream and
  // bytes are still this function's own references and are dropped once the request is finished.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// GLib hands posted work to the main loop under locks of its own that ThreadSanitizer cannot see
// (GLib is not instrumented): tell it that what the posting thread did comes before the work runs.
void handing_over(void* work) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(work);
#else
  (void)work;
#endif
}

// The other half of handing_over; it must be given the same pointer, as that address is what ties
// the two together.
void taking_over(void* work) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(work);
#else
  (void)work;
#endif
}

gboolean run_posted(gpointer data) {
  taking_over(data);
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  // Work is run once; any other answer would make GLib call it again.
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  // GLib calls this after the run, but also when the source is destroyed without one, so it takes
  // the work over for itself before deleting it.
  taking_over(data);
  delete static_cast<std::function<void()>*>(data);
}

// A JSON string is also a valid JavaScript literal, so the result serves both as a reply body and
// as an argument in the script that emit_json builds.
std::string js_string(std::string_view s) {
  std::string out;
  zarvo_core::json::append_quoted(out, s);
  return out;
}

// Hands the path back whether or not the folder could be made, so callers go on and a failure
// shows only in what they do with it next.
fs::path private_dir(const fs::path& p) {
  (void)zarvo_core::fsutil::create_private_dir(p);
  return p;
}

}  // namespace

// Reduces an address to scheme, host and any port that is not the default: https with port 443
// loses it, http with port 8080 keeps it, and http with 443 keeps it too. An address that does not
// parse or has no host, such as about:blank, gives the text null. scheme and host point into uri,
// so out is built before uri is released.
std::string origin_of(std::string_view text) {
  GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return "null";
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  std::string out = "null";
  if (scheme && host && *host) {
    out = fmt::format("{}://{}", scheme, host);
    const int port = g_uri_get_port(uri);
    const bool default_port = port < 0 || (std::strcmp(scheme, "https") == 0 && port == 443) ||
                              (std::strcmp(scheme, "http") == 0 && port == 80);
    if (!default_port) out += fmt::format(":{}", port);
  }
  g_uri_unref(uri);
  return out;
}

class GtkShellWindow;

struct GtkShell::Impl {
  GtkShell& self;
  Options options;
  shell::Hooks hooks;
  std::thread::id main_thread;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* bridge_content = nullptr;  // shared by the views that get the bridge
  std::mutex mu;                                       // guards windows (read from any thread)
  std::vector<std::shared_ptr<GtkShellWindow>> windows;
  // The links of the first launch, kept for start_links(); those of later launches go straight to
  // the links hook.
  std::vector<std::string> links;
  std::function<void()> started;
  // Tells the process's own command line from those that later launches forward to it.
  bool started_once = false;
  int exit_code = 0;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  // The tray is watched until the panel has it: the indicator library asks for the session bus
  // and for the panel's watcher apart, and when the watcher's answer comes first (a busy till)
  // it never registers and never retries. It is then made anew, a bounded number of times.
  shell::TraySpec tray_spec;
  fs::path tray_icons;
  std::string tray_icon_name;
  bool tray_registered = false;
  bool tray_watcher_present = false;
  guint tray_watch = 0;
  guint tray_check = 0;
  int tray_unregistered_ticks = 0;
  // Counts over the whole run: nothing sets it back, so the bound on remakes also holds across
  // panel restarts.
  int tray_remakes = 0;
  // Set by install_icons at startup and read by set_tray, so the warning there depends on that
  // order.
  bool default_icon = false;
  std::shared_ptr<shell::Sleeper> sleeper = shell::system_sleeper();
  std::unique_ptr<shell::Autostart> autostart;
  std::unique_ptr<shell::Updater> updater_iface;
  update::Updater updater;

  // options is declared before updater and so is ready when updater is built from it; o has been
  // moved from by then and must not be read.
  Impl(GtkShell& s, Options o) : self(s), options(std::move(o)), updater(options.update) {}
  // The timer and the bus watch call back with a raw pointer to this object, so both have to go
  // before it does. An id of 0 means there is none.
  ~Impl() {
    if (tray_check) g_source_remove(tray_check);
    if (tray_watch) g_bus_unwatch_name(tray_watch);
  }

  void make_indicator();
  void watch_tray();
  static gboolean check_tray(gpointer data);

  void setup_web_context();
  void install_icons();
  void register_link_handler();
  void handle_call(WebKitWebView* view, const std::string& label, WebKitUserMessage* message);
};

// One application window with its web view. Every method hops to the main thread.
class GtkShellWindow final : public shell::Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // Makes no widgets yet; build() does. The object has to be held by a shared_ptr, because
  // purge_caches takes a further share of it.
  GtkShellWindow(GtkShell::Impl& impl, shell::WindowSpec spec) : impl_(impl), spec_(std::move(spec)) {}

  std::string label() const override { return spec_.label; }
  bool exists() const override { return alive_.load(); }
  bool has_bridge() const { return spec_.bridge; }
  WebKitWebView* view() const { return view_; }

  // Builds the widgets; main thread.
  Status build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), spec_.label.c_str());
    if (impl_.app) gtk_window_set_application(GTK_WINDOW(window_), impl_.app);
    // A size counts only when both numbers are set; with a zero in either, GTK picks the size. The
    // minimum below follows the same rule.
    if (spec_.width && spec_.height)
      gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(spec_.width),
                                  static_cast<int>(spec_.height));
    if (spec_.min_width && spec_.min_height) {
      GdkGeometry g{};
      g.min_width = static_cast<int>(spec_.min_width);
      g.min_height = static_cast<int>(spec_.min_height);
      gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (spec_.position) gtk_window_move(GTK_WINDOW(window_), spec_.position->first, spec_.position->second);

    // Context and content manager can be given only while the view is being made, so whether a
    // page gets the bridge is settled here for the life of the window. A view without it gets a
    // manager of its own, with no script in it.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_.context, "user-content-manager",
                     spec_.bridge ? impl_.bridge_content : webkit_user_content_manager_new(),
                     "is-controlled-by-automation", impl_.options.automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, impl_.options.automation);
    // A script may open a window only as the result of a user's action; such a request then ends
    // in on_decide_policy or on_create.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Page console messages on standard output, for the desktop tests.
    if (const char* c = std::getenv("ZARVO_WEB_CONSOLE"); c && std::string_view(c) == "1")
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // The handlers get a bare pointer to this object. It stays valid because the list in Impl
    // keeps a share until on_destroy takes it out. They are connected before the load starts, so
    // the first page's requests and calls are already seen.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    webkit_web_view_load_uri(view_, spec_.url.c_str());
    gtk_widget_show_all(window_);
    return {};
  }

  Status show() override {
    return main([&] { gtk_widget_show(window_); });
  }
  Status hide() override {
    return main([&] { gtk_widget_hide(window_); });
  }
  Status unminimize() override {
    return main([&] { gtk_window_deiconify(GTK_WINDOW(window_)); });
  }
  Status set_focus() override {
    return main([&] { gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME); });
  }
  Result<bool> is_visible() override {
    bool v = false;
    if (auto s = main([&] { v = gtk_widget_get_visible(window_); }); !s) return std::unexpected(s.error());
    return v;
  }
  Result<bool> is_focused() override {
    bool v = false;
    if (auto s = main([&] { v = gtk_window_is_active(GTK_WINDOW(window_)); }); !s)
      return std::unexpected(s.error());
    return v;
  }
  Result<std::string> url() override {
    std::string u;
    if (auto s = main([&] {
          const char* c = webkit_web_view_get_uri(view_);
          // WebKit has no address before the first load; that is reported as empty text, not as an
          // error.
          u = c ? c : "";
        });
        !s)
      return std::unexpected(s.error());
    return u;
  }
  Status navigate(std::string_view url) override {
    const std::string u(url);
    return main([&] { webkit_web_view_load_uri(view_, u.c_str()); });
  }
  Status move_to(int x, int y) override {
    return main([&] {
      // Callers give physical pixels while GTK wants logical ones, so the values are divided by
      // the window's scale: x 3840 at scale 2 becomes 1920. This undoes the multiplication in
      // display_of.
      const int scale = gtk_widget_get_scale_factor(window_);
      gtk_window_move(GTK_WINDOW(window_), x / std::max(scale, 1), y / std::max(scale, 1));
    });
  }
  Status resize(unsigned width, unsigned height) override {
    return main([&] {
      const int scale = std::max(gtk_widget_get_scale_factor(window_), 1);
      gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(width) / scale,
                        static_cast<int>(height) / scale);
    });
  }
  Result<std::optional<shell::Display>> current_display() override {
    std::optional<shell::Display> d;
    if (auto s = main([&] {
          GdkWindow* gw = gtk_widget_get_window(window_);
          // A window without its GDK window yet is on no display: the answer is an empty optional,
          // which callers must tell apart from an error.
          if (!gw) return;
          GdkDisplay* display = gdk_window_get_display(gw);
          GdkMonitor* m = gdk_display_get_monitor_at_window(display, gw);
          if (m) d = display_of(m);
        });
        !s)
      return std::unexpected(s.error());
    return d;
  }
  void purge_caches(std::function<void(Status)> done) override {
    // The posted work keeps the object alive by this share even if the window is closed first;
    // that is why alive_ and view_ are looked at again when it runs. The call does not wait: done
    // gets the outcome later, on the main thread.
    auto self = shared_from_this();
    impl_.self.post_main([self, done = std::move(done)]() mutable {
      if (!self->alive_ || !self->view_) {
        done(std::unexpected(std::string("the webview handle was null")));
        return;
      }
      // The manager belongs to the web context that all these windows share, so a purge through
      // one window empties the caches for the others too.
      WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(self->view_);
      auto* callback = new std::function<void(Status)>(std::move(done));
      // The 0 asks for entries of any age. Only the two cache types are named; adding others would
      // also remove cookies or page storage.
      webkit_website_data_manager_clear(
          manager,
          static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                              WEBKIT_WEBSITE_DATA_MEMORY_CACHE),
          0, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the function allocated above, so it is freed on either outcome after its
            // single call.
            std::unique_ptr<std::function<void(Status)>> cb(static_cast<std::function<void(Status)>*>(data));
            GError* error = nullptr;
            if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
              (*cb)({});
            else
              (*cb)(std::unexpected(take_error(error)));
          },
          callback);
    });
  }

  // For the main thread only. A closed window is passed over in silence, and no callback is given,
  // so an error in the script is not reported here.
  void evaluate(const std::string& script) {
    if (!alive_ || !view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  // GDK gives geometry in logical pixels, and the scale turns it into physical ones: 1920 × 1080
  // at x 1920 with scale 2 is reported as 3840 × 2160 at x 3840. The model name can be null and is
  // then left empty.
  static shell::Display display_of(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    const int scale = std::max(gdk_monitor_get_scale_factor(m), 1);
    const char* model = gdk_monitor_get_model(m);
    return shell::Display{model ? model : "",
                          r.x * scale,
                          r.y * scale,
                          static_cast<unsigned>(r.width * scale),
                          static_cast<unsigned>(r.height * scale),
                          static_cast<double>(scale)};
  }

 private:
  // Checks twice on purpose. The first test spares a closed window the hop; the second runs on the
  // main thread, where the window can be destroyed between the call and the run. Only after that
  // one may f touch window_ and view_. gone and f are used by reference, so call_on_main has to
  // wait for the work.
  template <class F>
  Status main(F&& f) {
    if (!alive_) return std::unexpected(std::string("the window is closed"));
    bool gone = false;
    impl_.self.call_on_main([&] {
      if (!alive_ || !window_) {
        gone = true;
        return;
      }
      f();
    });
    if (gone) return std::unexpected(std::string("the window is closed"));
    return {};
  }

  void new_window(const char* uri) {
    if (spec_.on_new_window && uri && *uri) spec_.on_new_window(uri);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    // The hook answers whether the window may close; without a hook it may. GTK reads the result
    // the other way round: TRUE stops the event and keeps the window.
    const bool let_close = !w->impl_.hooks.close_requested || w->impl_.hooks.close_requested(*w);
    return let_close ? FALSE : TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    // Marked dead first, so window() no longer finds it and waiting work turns back, even before
    // it leaves the list.
    w->alive_ = false;
    w->view_ = nullptr;
    w->window_ = nullptr;
    // The list may hold the last share of this window. keep takes it over, so that w is still
    // valid for the hook below and is released only at the end of the function.
    std::shared_ptr<GtkShellWindow> keep;
    {
      std::lock_guard lock(w->impl_.mu);
      auto& ws = w->impl_.windows;
      for (auto it = ws.begin(); it != ws.end(); ++it)
        if (it->get() == w) {
          keep = *it;
          ws.erase(it);
          break;
        }
    }
    // Called after the lock is released: the hook may ask for windows, and window() and windows()
    // take the same mutex, which cannot be locked twice.
    if (w->impl_.hooks.closed) w->impl_.hooks.closed(w->spec_.label);
  }
  // New-window requests (target=_blank links, window.open) never open a window of ours.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    // FALSE leaves ordinary navigation and response decisions to WebKit. A new-window request is
    // passed to the spec's hook, then ignored and reported as handled.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* w = static_cast<GtkShellWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    w->new_window(webkit_uri_request_get_uri(request));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // Reached only when a request bypassed the policy decision above.
    auto* w = static_cast<GtkShellWindow*>(data);
    w->new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // Null tells WebKit that no view was made, so the page gets no window.
    return nullptr;
  }
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    // Messages of another name are left to WebKit. TRUE is returned before there is an answer; the
    // reply follows through the message itself. The label comes from this window's spec, so the
    // page has no say in it.
    if (std::strcmp(webkit_user_message_get_name(message), "zarvo.invoke") != 0) return FALSE;
    w->impl_.handle_call(view, w->spec_.label, message);
    return TRUE;
  }

  GtkShell::Impl& impl_;
  shell::WindowSpec spec_;
  std::atomic<bool> alive_{true};
  // These two have no lock: they are set in build, cleared in on_destroy and meant for the main
  // thread only. alive_ is atomic because exists() and main() read it from other threads.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

namespace {

void reply_to(WebKitUserMessage* message, const shell::Reply& reply) {
  // The type (bs) is what the web extension's on_reply looks for; with another shape the page
  // would be told that the application did not answer.
  webkit_user_message_send_reply(
      message, webkit_user_message_new("zarvo.reply", g_variant_new("(bs)", reply.ok, reply.json.c_str())));
}

// The text is quoted as JSON because the bridge script parses each reply; the page then rejects
// with the plain text.
shell::Reply error_reply(std::string_view text) { return shell::Reply{false, js_string(text)}; }

class XdgAutostart final : public shell::Autostart {
 public:
  explicit XdgAutostart(fs::path exe) : exe_(std::move(exe)) {}
  Status enable() override { return zarvo_pos::xdg::set_autostart(true, exe_); }
  Status disable() override { return zarvo_pos::xdg::set_autostart(false, exe_); }
  // The entry's presence alone decides, so one removed by other means counts as disabled.
  Result<bool> is_enabled() override { return fs::exists(zarvo_pos::xdg::autostart_path()); }

 private:
  fs::path exe_;
};

class SignedUpdater final : public shell::Updater {
 public:
  explicit SignedUpdater(update::Updater& u) : u_(u) {}
  Result<std::optional<shell::UpdateOffer>> check() override {
    auto found = u_.check();
    // Three outcomes are kept apart: a failed check is an error, no newer release is an empty
    // optional, and otherwise an offer with its version as text.
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    return shell::UpdateOffer{(*found)->version.to_string(), (*found)->notes, (*found)->pub_date};
  }
  Status download() override { return u_.download(); }
  Status install() override { return u_.install(); }

 private:
  update::Updater& u_;
};

}  // namespace

// Runs once at startup. create_window refuses as long as context is null, so no view is made
// without these settings.
void GtkShell::Impl::setup_web_context() {
  const fs::path web = private_dir(options.data_dir / "webview");
  const fs::path cache = private_dir(options.cache_dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  // WebKitGTK keeps no cookies unless told: the point-of-sale page must stay signed in.
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  webkit_cookie_manager_set_persistent_storage(cookies, (web / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The context holds its own reference to the manager, so this one can go; the cookie manager was
  // asked for while it was still held.
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  // The web process loads the extension as it starts, so the folder has to be set before the first
  // page is loaded. Without it there is no native function for the bridge script to wrap.
  webkit_web_context_set_web_extensions_directory(context, options.extension_dir.c_str());
  webkit_web_context_register_uri_scheme(context, kScheme, serve_embedded, &options.content_security_policy,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure lets the embedded page use what browsers keep for secure origins. Local keeps pages of
  // other schemes, the point-of-sale page included, from linking to it or loading from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
  if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);

  bridge_content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(bridge_content, script);
  webkit_user_script_unref(script);
}

// Activation links ("zarvo-pos:…") open this executable with the link as its one argument: a
// desktop entry with "%u", made the default handler of the scheme.
void GtkShell::Impl::register_link_handler() {
  // The entry is written first because the application info below is read from that file. A
  // failure here is logged and start-up goes on without activation links.
  if (auto r = zarvo_pos::xdg::write_link_handler(options.executable); !r) {
    logs::warn(kTarget, "could not register the zarvo-pos link handler", {{"error", r.error()}});
    return;
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(zarvo_pos::xdg::link_handler_path().c_str());
  if (!info) return;
  GError* error = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), "x-scheme-handler/zarvo-pos", &error))
    logs::warn(kTarget, "could not register the zarvo-pos link handler", {{"error", take_error(error)}});
  g_object_unref(info);
}

void GtkShell::Impl::install_icons() {
  GList* icons = nullptr;
  for (const char* name :
       {"/zarvo/icons/32x32.png", "/zarvo/icons/128x128.png", "/zarvo/icons/128x128@2x.png"}) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_resource(name, nullptr);
    if (pb) icons = g_list_append(icons, pb);
  }
  // One loaded size is enough; sizes missing from the bundle were skipped above.
  default_icon = icons != nullptr;
  if (icons) {
    gtk_window_set_default_icon_list(icons);
    // GTK keeps its own references to the pictures, so the list and this function's share in them
    // are released.
    g_list_free_full(icons, g_object_unref);
  }
}

void GtkShell::Impl::handle_call(WebKitWebView*, const std::string& label, WebKitUserMessage* message) {
  // The web extension packs the frame's address, whether it is the top frame, and the call text as
  // (sbs). Anything else is answered at once, so that the page's promise does not stay open.
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sbs)"))) {
    reply_to(message, error_reply("malformed call"));
    return;
  }
  const char* frame_uri = nullptr;
  gboolean main_frame = FALSE;
  const char* body = nullptr;
  // The & in the format borrows the strings from the message: they are not freed here and must not
  // be kept beyond it without a copy.
  g_variant_get(params, "(&sb&s)", &frame_uri, &main_frame, &body);

  // Text that does not parse, a value that is no object and a cmd that is missing or no string all
  // end in the same answer.
  auto call = zarvo_core::json::parse(body);
  const zarvo_core::json::Value* cmd = call && call->is_object() ? call->find("cmd") : nullptr;
  if (!cmd || !cmd->is_string()) {
    reply_to(message, error_reply("malformed call"));
    return;
  }
  // The arguments go on as the value read here: the dispatcher does not read them again.
  zarvo_core::json::Value* args = call->find("args");
  // Missing arguments, and ones that are not an object, become an empty object. Only the value of
  // args is moved out, so cmd still points into call when it is read further down.
  std::optional<zarvo_core::json::Value> parsed_args =
      args && args->is_object() ? std::move(*args) : zarvo_core::json::Value::object();

  // The reply can come long after this function has returned, so the message is held until then;
  // the resolver's posted work releases it. The receiver of the call therefore has to resolve it
  // at some point, or the message stays and the page's promise never settles.
  g_object_ref(message);
  // Shared by all copies of the resolver: the first answer wins, and a later one neither replies
  // again nor releases the message a second time.
  auto once = std::make_shared<std::atomic<bool>>(false);
  GtkShell& shell = self;
  shell::Resolver resolve = [&shell, message, once](shell::Reply reply) {
    if (once->exchange(true)) return;
    // The resolver may be called from any thread, while the reply has to be sent on the main one.
    shell.post_main([message, reply = std::move(reply)] {
      reply_to(message, reply);
      g_object_unref(message);
    });
  };

  // Every call, the self-update's included, goes to the dispatcher and its capability check.
  if (!hooks.deliver) {
    // Goes through the resolver and not reply_to, so the reference taken above is released here
    // too.
    resolve(error_reply("the application is not ready"));
    return;
  }
  hooks.deliver(shell::Call{.label = label,
                            .origin = origin_of(frame_uri),
                            .main_frame = static_cast<bool>(main_frame),
                            .command = cmd->as_string(),
                            .args = {},
                            .resolve = std::move(resolve),
                            .parsed_args = std::move(parsed_args)});
}

GtkShell::GtkShell(Options options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {
  impl_->autostart = std::make_unique<XdgAutostart>(impl_->options.executable);
  impl_->updater_iface = std::make_unique<SignedUpdater>(impl_->updater);
}

// Defined here because Impl is a complete type only in this file, which unique_ptr needs to delete
// it.
GtkShell::~GtkShell() = default;

// The main loop reads the hooks without a lock, so they have to be set before run().
void GtkShell::set_hooks(shell::Hooks hooks) { impl_->hooks = std::move(hooks); }

// The id is recorded in run(); until then it matches no thread and the answer is false.
bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

// Does not wait when called from another thread: the work is queued for the main loop. Called on
// the thread that owns the main context, GLib runs it before this returns, so a caller there must
// not count on it being put off, nor hold a lock that the work needs.
void GtkShell::post_main(std::function<void()> work) {
  auto* posted = new std::function<void()>(std::move(work));
  handing_over(posted);
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, posted, delete_posted);
}

namespace {

std::vector<std::string> links_in(const std::vector<std::string>& argv) {
  // Only our own scheme, a bounded number of bounded links: a second launch is outside input.
  std::vector<std::string> out;
  // Counting from 1 skips the program's own path. A link that is too long is dropped whole, not
  // cut, and the search stops once 16 are kept.
  for (std::size_t i = 1; i < argv.size() && out.size() < 16; ++i)
    if (argv[i].starts_with("zarvo-pos:") && argv[i].size() <= 8192) out.push_back(argv[i]);
  return out;
}

int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  int argc = 0;
  gchar** raw = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc && i < 64; ++i) argv.emplace_back(raw[i]);
  g_strfreev(raw);
  const char* cwd = g_application_command_line_get_cwd(cmdline);
  // GApplication runs this in the first process for later launches too, which only forward their
  // command line. The links are stored before started() runs, so start_links() can already be read
  // from it.
  if (!impl->started_once) {
    impl->started_once = true;
    impl->links = links_in(argv);
    // Keeps the application running while it has no window, so that closing or hiding the last one
    // does not end it.
    g_application_hold(app);
    if (impl->started) impl->started();
    return 0;
  }
  // A later launch is reported whole first, with its folder, and its links after that through
  // their own hook.
  if (impl->hooks.second_launch) impl->hooks.second_launch(argv, cwd ? cwd : "");
  auto links = links_in(argv);
  if (!links.empty() && impl->hooks.links) impl->hooks.links(std::move(links));
  return 0;
}

}  // namespace

int GtkShell::run(int argc, char** argv, std::function<void()> started) {
  // Has to come before the loop starts, as on_main_thread() compares against it.
  impl_->main_thread = std::this_thread::get_id();
  impl_->started = std::move(started);
  // Window placement and focus need X11; on Wayland desktops GTK goes through XWayland.
  gdk_set_allowed_backends("x11");
  impl_->app = gtk_application_new(impl_->options.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(on_command_line), impl_.get());
  // GApplication emits startup only in the first process and before its command line is handled. A
  // second launch therefore never sets up a web context on the same data folders, and started()
  // can already create windows.
  g_signal_connect(impl_->app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     impl->install_icons();
                     impl->setup_web_context();
                     impl->register_link_handler();
                   }),
                   impl_.get());
  const int rc = g_application_run(G_APPLICATION(impl_->app), argc, argv);
  // An error code from GLib goes before the one stored by exit().
  return rc != 0 ? rc : impl_->exit_code;
}

// Takes the mutex, so it must not be called with it held. The exists() test covers the moment in
// which a window is already marked dead but still in the list.
shell::WindowPtr GtkShell::window(std::string_view label) {
  std::lock_guard lock(impl_->mu);
  for (auto& w : impl_->windows)
    if (w->label() == label && w->exists()) return w;
  return nullptr;
}

std::vector<shell::WindowPtr> GtkShell::windows() {
  std::lock_guard lock(impl_->mu);
  // A copy with shares of its own: the caller can go through it without the lock while windows
  // come and go.
  return {impl_->windows.begin(), impl_->windows.end()};
}

Result<shell::WindowPtr> GtkShell::create_window(const shell::WindowSpec& spec) {
  // Stands as the answer unless the work below replaces it.
  Result<shell::WindowPtr> out = std::unexpected(std::string("the window could not be created"));
  call_on_main([&] {
    // The test for the label and the insertion below happen in one run on the main thread, so two
    // callers cannot both find the label free.
    if (window(spec.label)) {
      out = std::unexpected(fmt::format("a window labelled {} already exists", spec.label));
      return;
    }
    if (!impl_->context) {
      out = std::unexpected(std::string("the desktop is not running"));
      return;
    }
    auto w = std::make_shared<GtkShellWindow>(*impl_, spec);
    if (auto s = w->build(); !s) {
      out = std::unexpected(s.error());
      return;
    }
    // Locked only for the insertion: window() above takes the same mutex, and so does on_destroy.
    std::lock_guard lock(impl_->mu);
    impl_->windows.push_back(w);
    out = w;
  });
  return out;
}

Result<std::vector<shell::Display>> GtkShell::displays() {
  std::vector<shell::Display> out;
  call_on_main([&] {
    GdkDisplay* d = gdk_display_get_default();
    // Without a display the answer is an empty list, not an error.
    if (!d) return;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(GtkShellWindow::display_of(m));
  });
  return out;
}

Status GtkShell::emit_json(std::optional<std::string_view> to, std::string_view event, std::string payload) {
  // The payload, already JSON, is quoted once more and so crosses as a string that the page
  // parses, never as code: {"n":1} arrives as "{\"n\":1}". The test before && makes the script do
  // nothing in a page where the bridge has not been set up.
  const std::string script = fmt::format("window.__zarvoDispatch&&window.__zarvoDispatch({},{})",
                                         js_string(event), js_string(payload));
  // to and the payload are held as copies, since the work may run after the caller's text is gone.
  // Success therefore means only that the event was queued.
  post_main([this, script, to = to ? std::optional<std::string>(*to) : std::nullopt] {
    // An unknown label gives a list with one null entry, which the test for gw skips. Views
    // without the bridge have no dispatcher and are passed over.
    for (auto& w : to ? std::vector<shell::WindowPtr>{window(*to)} : windows())
      if (auto* gw = static_cast<GtkShellWindow*>(w.get()); gw && gw->has_bridge()) gw->evaluate(script);
  });
  return {};
}

Status GtkShell::open_url(std::string_view url) {
  const std::string u(url);
  // Only addresses for a browser, mail or phone: never file:, other handlers or our own links.
  if (!(u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") ||
        u.starts_with("tel:")))
    return std::unexpected(std::string("scheme not allowed"));
  // The answer says only that the address was accepted. Whether a program could be started is
  // known later and goes to the log from the callback, which owns its own copy of the address.
  post_main([u] {
    g_app_info_launch_default_for_uri_async(
        u.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> url(static_cast<std::string*>(data));
          GError* error = nullptr;
          if (!g_app_info_launch_default_for_uri_finish(result, &error))
            logs::warn(targets::kLib, "could not open link in the browser",
                       {{"url", *url}, {"error", take_error(error)}});
        },
        new std::string(u));
  });
  return {};
}

Status GtkShell::open_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unexpected(fmt::format("{} does not exist", path.string()));
  // Going through GFile escapes the path properly: a blank in a file name becomes %20 in the
  // address. The launch has no callback, so its outcome is not reported.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  const std::string u = uri;
  g_free(uri);
  post_main([u] { g_app_info_launch_default_for_uri_async(u.c_str(), nullptr, nullptr, nullptr, nullptr); });
  return {};
}

Status GtkShell::set_tray(const shell::TraySpec& spec) {
  Status out;
  call_on_main([&] {
    // One tray icon per run; a second request is refused and the first stays as it is.
    if (impl_->indicator) {
      out = std::unexpected(std::string("the tray icon exists already"));
      return;
    }
    // The indicator shows an icon file: the 128 px icon is written to the runtime folder.
    const fs::path icons = private_dir(impl_->options.runtime_dir / "icons");
    std::string icon_name;
    if (GBytes* png =
            g_resources_lookup_data("/zarvo/icons/128x128.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(png, &size));
      if (zarvo_core::fsutil::write_atomic(icons / "zarvo-pos.png", std::string_view(data, size),
                                           zarvo_core::fsutil::Flush::None))
        icon_name = "zarvo-pos";
      g_bytes_unref(png);
    }
    if (!impl_->default_icon || icon_name.empty())
      logs::warn(targets::kTray, "no default window icon; the tray will render blank");
    // Kept because check_tray may have to make the indicator again later, from these values alone.
    impl_->tray_spec = spec;
    impl_->tray_icons = icons;
    impl_->tray_icon_name = icon_name;
    impl_->make_indicator();
    if (!impl_->indicator) {
      out = std::unexpected(std::string("the tray icon could not be created"));
      return;
    }
    impl_->watch_tray();
  });
  return out;
}

void GtkShell::Impl::make_indicator() {
  const auto& spec = tray_spec;
  indicator =
      app_indicator_new(spec.id.c_str(), tray_icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return;
  tray_registered = false;
  // Connected before the indicator is made active, so that the first registration is not missed;
  // tray_registered, and with it the end of the checks, depends on this signal alone.
  g_signal_connect(indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     impl->tray_registered = connected;
                     // A panel that restarts is followed by the library itself; still, keep an eye
                     // on the item until it is back.
                     if (!connected) impl->watch_tray();
                   }),
                   this);
  if (!tray_icon_name.empty()) app_indicator_set_icon_theme_path(indicator, tray_icons.c_str());
  // App indicators have no tooltip; the title is what hosts show on hover.
  app_indicator_set_title(indicator, spec.tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : spec.items) {
    // An item with an empty id stands for a separator and gets no handler.
    GtkWidget* entry =
        item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.id.empty()) {
      // GTK menu items carry no id: keep it on the item and route every choice through one hook.
      g_object_set_data_full(G_OBJECT(entry), "zarvo-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         const char* id =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "zarvo-id"));
                         if (impl->hooks.tray_selected) impl->hooks.tray_selected(id ? id : "");
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  tray_menu = menu;
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // Comes last, when title, icon folder and menu are in place, so the panel is not shown a
  // half-made item.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// Called by set_tray and again whenever the connection is lost. Repeating it does no harm: the bus
// watch and the timer are made only if there is none, and the count of missed checks starts over.
void GtkShell::Impl::watch_tray() {
  GDBusConnection* bus = app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
  if (!bus) return;  // no session bus: no panel to register with either
  if (!tray_watch) {
    // Watched on the connection the application already holds, so this answer cannot come
    // before the bus, as the library's own can.
    tray_watch = g_bus_watch_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          static_cast<Impl*>(data)->tray_watcher_present = true;
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<Impl*>(data)->tray_watcher_present = false;
        },
        this, nullptr);
  }
  tray_unregistered_ticks = 0;
  // tray_check doubles as the sign that a timer is running, so check_tray sets it to 0 wherever it
  // stops; otherwise no later call could start a new one.
  if (!tray_check) tray_check = g_timeout_add_seconds(kTrayCheckSeconds, check_tray, this);
}

gboolean GtkShell::Impl::check_tray(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->tray_registered) {
    impl->tray_check = 0;
    return G_SOURCE_REMOVE;
  }
  // Without a panel there is nothing to register with; the library shows the item once one comes.
  if (!impl->tray_watcher_present) {
    // Only checks made with a watcher present count, so a panel that has just come up gets the
    // full three.
    impl->tray_unregistered_ticks = 0;
    return G_SOURCE_CONTINUE;
  }
  // A registration takes one round trip: several checks in a row without it, even on a busy
  // machine, is one that will not come (a remake while a reply is on its way would take the item
  // off the bus for a moment).
  if (++impl->tray_unregistered_ticks < kTrayPatienceChecks) return G_SOURCE_CONTINUE;
  if (impl->tray_remakes >= kTrayRemakes) {
    logs::warn(targets::kTray, "the tray icon did not register with the panel; giving up");
    impl->tray_check = 0;
    return G_SOURCE_REMOVE;
  }
  ++impl->tray_remakes;
  impl->tray_unregistered_ticks = 0;
  logs::warn(targets::kTray, "the tray icon did not register with the panel; making it again");
  // The stuck indicator holds a reference of its own that nothing releases: dispose it outright,
  // which takes its object off the bus so the new one can export the same path.
  AppIndicator* old = impl->indicator;
  // Our handler goes first: whatever the old indicator reports while it is being disposed must not
  // reach tray_registered or start watch_tray for the one that replaces it.
  g_signal_handlers_disconnect_matched(old, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl);
  g_object_run_dispose(G_OBJECT(old));
  g_object_unref(old);
  impl->indicator = nullptr;
  impl->make_indicator();
  if (!impl->indicator) {
    logs::warn(targets::kTray, "the tray icon could not be created again");
    impl->tray_check = 0;
    return G_SOURCE_REMOVE;
  }
  // The timer keeps going to see whether the new indicator registers.
  return G_SOURCE_CONTINUE;
}

shell::Autostart& GtkShell::autostart() { return *impl_->autostart; }
shell::Updater& GtkShell::updater() { return *impl_->updater_iface; }
shell::Sleeper& GtkShell::sleeper() { return *impl_->sleeper; }

std::vector<std::string> GtkShell::start_links() { return impl_->links; }

// Gives up the bus name that makes this process the first one, so that a new process with the same
// id runs by itself and does not forward its command line here. The call blocks for up to 5000 ms,
// and success means that the bus answered; the code in its reply is not looked at.
Status GtkShell::release_single_instance() {
  GDBusConnection* bus = impl_->app ? g_application_get_dbus_connection(G_APPLICATION(impl_->app)) : nullptr;
  if (!bus) return {};  // no session bus: there is no name to give up
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", impl_->options.app_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &error);
  if (!r) return std::unexpected(take_error(error));
  g_variant_unref(r);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return {};
}

void GtkShell::exit(int code) {
  // Stored before the quit is posted, because run() reads it as soon as the loop has ended. The
  // quit ends the loop despite the hold taken at the first command line.
  impl_->exit_code = code;
  post_main([this] {
    impl_->sleeper->shutdown();
    if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
  });
}

// Replaces this process in place, so on success it does not return and no destructor runs;
// whatever must be saved or given up has to be done before.
Status GtkShell::restart() {
  const auto& o = impl_->options;
  std::vector<char*> argv;
  std::string program = o.executable.string();
  argv.push_back(program.data());
  // The first argument, the old program path, is left out because program takes its place; an
  // empty list is taken as it is. argv points into program and args, so neither may change once
  // the pointers are collected.
  std::vector<std::string> args(o.argv.begin() + (o.argv.empty() ? 0 : 1), o.argv.end());
  for (auto& a : args)
    if (!a.starts_with("zarvo-pos:")) argv.push_back(a.data());  // a link is used once
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return std::unexpected(
      fmt::format("could not restart {}: {}", program, zarvo_core::error::os_error_text(errno)));
}

}  // namespace zarvo_pos::gtk
