// GTK 3 + WebKitGTK 4.1 implementation of the desktop shell.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/gdk_monitor.hpp"
#include "platform/shell.hpp"
#include "stage_stamps.hpp"

namespace sarnavel::platform {
namespace {

// Set by Shell::init and again by GtkShell::run, which therefore belong on the same thread. Before
// init it is the id of no thread, so on_loop_thread() answers false.
std::thread::id g_loop_thread;
// Tells request_exit whether there is a loop to quit or the process has to be ended directly.
std::atomic<bool> g_loop_running{false};

// A DRM render node is what hardware GL draws through; without one Mesa
// falls back to its software rasteriser.
bool has_gpu_render_node() {
  static const bool found = [] {
    // With an error_code, a /dev/dri that cannot be opened gives an empty range instead of an
    // exception. The result is worked out once per process.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
      if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
  }();
  return found;
}
std::atomic<int> g_exit_code{0};

// Takes over the callable allocated by whoever queued it. The unique_ptr frees it after the call
// and G_SOURCE_REMOVE makes the source one-shot, so the pointer is not used twice.
gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

// An answer a page is waiting for: at once on the loop thread, else ahead of
// drawing and the loop's other default-priority work.
void answer_on_loop(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_loop_thread) {
    fn();
    return;
  }
  // GLib runs lower numbers first: G_PRIORITY_HIGH is -100 and G_PRIORITY_DEFAULT is 0, so an
  // answer overtakes what post_to_loop has queued.
  g_idle_add_full(G_PRIORITY_HIGH, &run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes from 0x80 up give where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "a%2Fb" becomes "a/b". For a malformed escape such as "a%zz" GLib returns null, and the text is
// passed on undecoded.
std::string percent_decode(const char* s) {
  if (s == nullptr) return {};
  char* d = g_uri_unescape_string(s, nullptr);
  if (d == nullptr) return s;
  std::string out(d);
  g_free(d);
  return out;
}

// Sends a complete answer held in memory. The reference on `req` stays the caller's affair:
// respond() releases the one its request took, while the scheme handlers took none and release
// none.
void finish_with(WebKitURISchemeRequest* req, int status, const std::string& content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  // The stream owns this copy and frees it, so the caller's string may go at once. For an empty
  // body, as in the answer to OPTIONS, g_memdup2 gives null and the length is 0.
  gpointer copy = g_memdup2(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(body.size()), g_free);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

class GtkShell;
// Set by Shell::init and not deleted afterwards, so loop callbacks that run late still find it.
// Null before init.
GtkShell* g_shell = nullptr;

// The app's own pages, whose calls may pass the permission check.
bool shows_local_page(WebKitWebView* view, const std::string& app_scheme) {
  if (view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view);
  std::string origin = app_scheme + "://localhost/";
  return uri != nullptr && std::string_view(uri).substr(0, origin.size()) == origin;
}

// Reads the label that the window's constructor stored on the view; empty for a null or unlabelled
// view. The text belongs to the view.
const char* label_of(WebKitWebView* view) {
  const char* label = view != nullptr ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "sarnavel-label"))
                                      : nullptr;
  return label != nullptr ? label : "";
}

// One top-level GTK window around one web view. The shell owns the object, but the widget's
// destroy signal ends it: on_destroy reports to the shell, which takes it out of its map and
// deletes it on a later turn of the loop. The signal handlers hold a bare `this`, so the object
// must not go before its widgets have finished signalling.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkShell& shell, const WindowOptions& o, WebKitWebContext* ctx, bool automation);
  ~GtkWindowImpl() override = default;

  const std::string& label() const override { return label_; }
  void show() override {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  void hide() override { gtk_widget_hide(window_); }
  void focus() override { gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME); }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void show_minimized() override {
    // Iconified before it is mapped, the window maps in the iconic state.
    gtk_window_iconify(GTK_WINDOW(window_));
    gtk_widget_show_all(window_);
  }
  void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
  void maximize() override { gtk_window_maximize(GTK_WINDOW(window_)); }
  void unmaximize() override { gtk_window_unmaximize(GTK_WINDOW(window_)); }
  void toggle_maximize() override { is_maximized() ? unmaximize() : maximize(); }
  void close() override {
    // GTK delivers a close from an idle callback that holds the bare window:
    // a second request before the first is delivered would reach it after
    // the first has destroyed it. One request per window, then.
    if (close_requested_) return;
    // gtk_window_close does nothing on a window that is not realised, so the flag stays false then
    // and a later close still goes through.
    close_requested_ = gtk_widget_get_realized(window_);
    gtk_window_close(GTK_WINDOW(window_));
  }
  // A page command brings no button event with it, so the drag is started from the pointer's
  // present position, as if with button 1. The coordinates are GDK's own root coordinates and need
  // no scaling.
  void start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (seat == nullptr) return;
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  }
  void set_always_on_top(bool on) override {
    on_top_ = on;
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  }
  void set_ignore_cursor_events(bool on) override {
    // Kept as well as applied: without a GdkWindow there is nothing to shape yet, and on_realize
    // applies the flag later.
    ignore_cursor_ = on;
    apply_input_shape();
  }
  void set_skip_taskbar(bool on) override { gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on); }
  // Physical pixels come in and GTK wants logical ones: at scale 2, 800 x 600 becomes 400 x 300.
  // The lower bound of 1 is there because gtk_window_resize refuses zero and negative sizes.
  void set_size(Size s) override {
    double f = scale_factor();
    int w = std::max(1, int(s.width / f)), h = std::max(1, int(s.height / f));
    // A fixed-size window takes its size from its content's request.
    if (!gtk_window_get_resizable(GTK_WINDOW(window_))) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
  }
  void set_position(Point p) override {
    // The division truncates toward zero: (301, -5) at scale 2 moves the window to (150, -2).
    double f = scale_factor();
    gtk_window_move(GTK_WINDOW(window_), int(p.x / f), int(p.y / f));
  }
  void set_icon_rgba(const std::uint8_t* rgba, int w, int h) override {
    // `rgba` must hold w * h * 4 bytes, rows packed without gaps: 16384 for a 64 x 64 icon.
    // g_bytes_new copies them, so the caller's buffer is not needed afterwards.
    GBytes* bytes = g_bytes_new(rgba, static_cast<gsize>(w) * h * 4);
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), pb);
    g_object_unref(pb);
    g_bytes_unref(bytes);
  }
  void set_background(const std::uint8_t c[4]) override {
    // Bytes from 0 to 255 map onto GDK's 0.0 to 1.0, alpha included.
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
  }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  bool is_mapped() const override { return gtk_widget_get_mapped(window_); }
  // Follows the last window-state-event kept by on_state, so a minimize() just asked for does not
  // show here until GTK has reported it.
  bool is_minimized() const override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  bool is_maximized() const override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  bool is_focused() const override { return gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_always_on_top() const override { return on_top_; }
  Point outer_position() const override {
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    double f = scale_factor();
    return {int(x * f), int(y * f)};
  }
  Size outer_size() const override {
    GdkWindow* gw = gtk_widget_get_window(window_);
    double f = scale_factor();
    // The frame extents take in the window manager's decorations but need a GdkWindow; without one
    // the content size stands in.
    if (gw != nullptr) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return {int(r.width * f), int(r.height * f)};
    }
    return inner_size();
  }
  Size inner_size() const override {
    gint w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    double f = scale_factor();
    return {int(w * f), int(h * f)};
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
  std::string title() const override {
    const char* t = webkit_web_view_get_title(view_);
    return t != nullptr ? t : "";
  }
  std::string url() const override {
    const char* u = webkit_web_view_get_uri(view_);
    return u != nullptr ? u : "";
  }
  // The values travel beside the body as a dictionary of strings, so none has to be escaped into
  // script text. With a null callback the call is sent and forgotten: neither a result nor a
  // script error comes back.
  void call(std::string_view body, const std::vector<std::pair<std::string, std::string>>& args) override {
    GVariantBuilder named;
    g_variant_builder_init(&named, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : args) {
      // A GVariant string is UTF-8; anything else would be refused whole.
      gchar* text = g_utf8_make_valid(value.c_str(), static_cast<gssize>(value.size()));
      // The variant takes over `text` and frees it, so it must not be freed here.
      g_variant_builder_add(&named, "{sv}", name.c_str(), g_variant_new_take_string(text));
    }
    // The builder returns a floating reference. Sinking it makes it ours, which the unref at the
    // end balances.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&named));
    // The length is passed because a string_view need not end in a zero byte.
    webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()), arguments,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
  }
  unsigned long native_id() const override {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(window_);
    // With X11 support compiled in, the program may still run on Wayland, where the GdkWindow is
    // of another type and has no XID.
    if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) return GDK_WINDOW_XID(gw);
#endif
    return 0;
  }

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

 private:
  // An empty region leaves no point of the window that takes input, so clicks go to what lies
  // beneath; a null region removes the shape and the whole window takes input again.
  void apply_input_shape() {
    if (gtk_widget_get_window(window_) == nullptr) return;
    if (ignore_cursor_) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(window_, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(window_, nullptr);
    }
  }

  // GObject signals need plain C callbacks, so these are static and get their object as the last
  // argument: the window, or the web view in the case of on_page_message.
  static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  // Null refuses a page's request for a new window, so views come from create_window alone.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer view);

  GtkShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  bool on_top_ = false;
  bool close_requested_ = false;
  bool ignore_cursor_ = false;
  // No real size is -1, so the first configure event reports "resize"; "move" comes with it unless
  // the window really sits at (-1, -1).
  Point last_pos_{-1, -1};
  Size last_size_{-1, -1};
};

// The request object handed to the command bridge.
// What both kinds of page command carry: the calling window, the command,
// its headers and body, and whether it came from one of our own pages.
class PageCommand : public IpcRequest {
 public:
  const std::string& window_label() const override { return label_; }
  const std::string& command() const override { return command_; }
  std::optional<std::string> header(const std::string& name) const override {
    // Both subclasses store header names in lower case, so lowering the name asked for makes the
    // lookup ignore case. Of repeated headers the first is returned.
    auto n = lower(name);
    for (const auto& [k, v] : headers_)
      if (k == n) return v;
    return std::nullopt;
  }
  const std::vector<std::pair<std::string, std::string>>& headers() const override { return headers_; }
  const std::string& body() const override { return body_; }
  bool from_local_page() const override { return local_; }
  // The benchmark's stage stamps follow a traced command to its answer.
  void trace_from(std::string_view name, stamps::Stage at) { trace_ = stamps::begin(name, at); }
  std::uint64_t trace() const { return trace_; }
  ~PageCommand() override { stamps::end(trace_); }  // a command left unanswered

 protected:
  PageCommand(std::string label, std::string command, std::vector<std::pair<std::string, std::string>> headers,
              std::string body, bool local)
      : label_(std::move(label)),
        command_(std::move(command)),
        headers_(std::move(headers)),
        body_(std::move(body)),
        local_(local) {}

  std::string label_;
  std::string command_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  // Decided when the command arrives, so a page that navigates while the command runs does not
  // change it.
  bool local_;
  // respond() moves the id into the answer's closure and leaves 0 here, so the trace is ended
  // after the reply is sent and not by the destructor.
  std::uint64_t trace_ = 0;
};

// A command sent as a request under the ipc scheme. It holds a reference on WebKit's request until
// that is finished. respond() and drop() take the pointer with an atomic exchange, so just one of
// them gets it, whatever threads they run on, and the one that does must see to its release.
class GtkIpcRequest final : public PageCommand {
 public:
  // Copies the path, headers and body while still on the loop thread, so the accessors can be used
  // from other threads without touching WebKit's objects.
  GtkIpcRequest(WebKitURISchemeRequest* req, std::string label, bool local)
      : PageCommand(std::move(label), {}, {}, {}, local), req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {
    command_ = percent_decode(webkit_uri_scheme_request_get_path(req));
    // The path "/get%5Fstate" gives the command "get_state"; only the first slash is removed.
    if (!command_.empty() && command_.front() == '/') command_.erase(0, 1);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) headers_.emplace_back(lower(name), value);
    }
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
      // The body is already in memory; cap what we read at 64 MiB.
      char buf[65536];
      gssize n;
      while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) {
        body_.append(buf, static_cast<size_t>(n));
        // Tested after the append, so reading ends with the first piece that takes the body past
        // 67108864 bytes, and at most one buffer more than that is kept.
        if (body_.size() > (64u << 20)) break;
      }
      g_object_unref(in);
    }
  }
  ~GtkIpcRequest() override {
    // Still set only when neither respond() nor drop() took it. The last shared_ptr may go on any
    // thread, hence the post to the loop, which captures the pointer and not the dying object.
    WebKitURISchemeRequest* req = req_;
    if (req == nullptr) return;
    // Never left hanging by accident: an unanswered request fails.
    post_to_loop([req] {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no answer");
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      g_object_unref(req);
    });
  }


  void respond(int status, std::string body) override {
    // The first call wins: a later respond(), a drop() or the destructor finds null and does
    // nothing. The closure below captures no `this`, as the request object may be gone before the
    // loop runs it.
    WebKitURISchemeRequest* req = req_.exchange(nullptr);
    if (req == nullptr) return;
    answer_on_loop([req, status, body = std::move(body), trace = std::exchange(trace_, 0)] {
      stamps::mark(stamps::Stage::loop_run, trace);
      // The page's origin is the app scheme and this answer comes from another one, so without the
      // header the page could not read it.
      finish_with(req, status, "application/json", {{"Access-Control-Allow-Origin", "*"}}, body);
      g_object_unref(req);
      stamps::mark(stamps::Stage::reply_sent, trace);
      stamps::end(trace);
    });
  }
  void drop() override;

 private:
  std::atomic<WebKitURISchemeRequest*> req_;
};

// A page command that came as a script message: every call without a raw
// body or headers of its own. It reads like a scheme request with the key
// and a JSON body, and answers through the message's reply: "1" or "0"
// (success or failure) and then the answer's JSON.
//
// The answer is made in the message's own JavaScript context, held until the
// reply is sent. A context of our own would have a collector of its own,
// which frees strings that WebKit's atom table still points to once the
// reply has been serialised.
class GtkMessageRequest final : public PageCommand {
 public:
  // Presents the message's texts as a request, with the key as a header, so a command handler
  // reads both kinds alike. It takes its own references on the reply and the context, since the
  // answer may come long after WebKit's signal has returned.
  GtkMessageRequest(WebKitScriptMessageReply* reply, JSCContext* context, std::string key, std::string command,
                    std::string body, std::string label, bool local)
      : PageCommand(std::move(label), std::move(command),
                    {{"x-vantle-key", std::move(key)}, {"content-type", "application/json"}}, std::move(body), local),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkMessageRequest() override {
    WebKitScriptMessageReply* reply = reply_;
    if (reply == nullptr) return;
    // context_ is copied because the object is gone when the closure runs; release() then gives up
    // both references.
    post_to_loop([reply, context = context_] {
      webkit_script_message_reply_return_error_message(reply, "no answer");
      release(reply, context);
    });
  }

  void respond(int status, std::string body) override {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    if (reply == nullptr) return;
    // Any status from 200 to 299 counts as success: 204 puts '1' in front and 404 puts '0'. The
    // page gets this one character and not the status itself.
    body.insert(body.begin(), status >= 200 && status < 300 ? '1' : '0');
    answer_on_loop([reply, context = context_, body = std::move(body), trace = std::exchange(trace_, 0)] {
      stamps::mark(stamps::Stage::loop_run, trace);
      JSCValue* value = jsc_value_new_string(context, body.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      release(reply, context);
      stamps::mark(stamps::Stage::reply_sent, trace);
      stamps::end(trace);
    });
  }
  void drop() override;

 private:
  // On the loop thread only: WebKit's and JavaScriptCore's objects are not
  // for other threads to release.
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // Whoever takes the reply out of `reply_` owns both it and `context_`.
  std::atomic<WebKitScriptMessageReply*> reply_;
  JSCContext* context_;
};

// Item `index` of a message array when it is a string.
std::string message_text(JSCValue* message, unsigned index, bool& all_text) {
  // An index past the end gives JavaScript's undefined, which fails the string test like any other
  // wrong type.
  JSCValue* item = jsc_value_object_get_property_at_index(message, index);
  std::string out;
  if (item != nullptr && jsc_value_is_string(item)) {
    char* text = jsc_value_to_string(item);
    out = text != nullptr ? text : "";
    g_free(text);
  } else {
    // The flag is cleared here and never set, so one flag can go through several calls and still
    // tell whether each of them found a string. Without it, a missing item would look like an
    // empty text.
    all_text = false;
  }
  if (item != nullptr) g_object_unref(item);
  return out;
}

// Owns the web context, the windows and the parked requests, and runs the loop. Page commands come
// in through on_ipc_scheme or page_message and both routes end in cfg_.on_ipc with an IpcRequest;
// the pages themselves are served by on_app_scheme. windows_ and parked_ have no lock, so its
// methods belong on the loop thread.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig cfg) : cfg_(std::move(cfg)) {
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", cfg_.data_dir.c_str(), "base-cache-directory", cfg_.cache_dir.c_str(), nullptr);
    ctx_ = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    webkit_web_context_set_cache_model(ctx_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The handlers get a bare `this` with no destroy notice, so the shell has to live as long as
    // the context can call it.
    webkit_web_context_register_uri_scheme(ctx_, cfg_.app_scheme.c_str(), &GtkShell::on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(ctx_, "ipc", &GtkShell::on_ipc_scheme, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
    // Secure makes the app's pages count as a secure context; CORS-enabled lets them send
    // cross-origin requests to the ipc scheme.
    for (const char* s : {cfg_.app_scheme.c_str(), "ipc"}) {
      webkit_security_manager_register_uri_scheme_as_secure(sm, s);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
    }
#ifdef SARNAVEL_TEST_BUILD
    // The pages of a test build reach fakes on loopback with the test CA's
    // server certificate; only that certificate, and only for 127.0.0.1.
    if (!cfg_.trusted_page_cert.empty()) {
      GError* error = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_file(cfg_.trusted_page_cert.c_str(), &error);
      if (cert != nullptr) {
        webkit_web_context_allow_tls_certificate_for_host(ctx_, cert, "127.0.0.1");
        g_object_unref(cert);
      } else {
        g_error_free(error);
      }
    }
    if (cfg_.automation) {
      webkit_web_context_set_automation_allowed(ctx_, TRUE);
      g_signal_connect(ctx_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
#else
    // create_window passes this field on to each view, so outside a test build the configuration
    // cannot turn automation on.
    cfg_.automation = false;
#endif
  }

  // Labels are unique: one already in use gives null and leaves the first window alone. The window
  // enters the map after its constructor has run, so code called from inside that, such as the
  // init_scripts callback, cannot find() it yet. The shell keeps ownership of what is returned.
  Window* create_window(const WindowOptions& o) override {
    if (windows_.count(o.label) != 0) return nullptr;
    auto w = std::make_unique<GtkWindowImpl>(*this, o, ctx_, cfg_.automation);
    Window* raw = w.get();
    windows_.emplace(o.label, std::move(w));
    return raw;
  }
  Window* find(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // A snapshot in label order, so the map may change while the caller walks the list.
  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  std::optional<MonitorInfo> primary_monitor() override {
    GdkDisplay* d = gdk_display_get_default();
    if (d == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // GDK may know no primary monitor, as on Wayland; the first one stands in.
    if (m == nullptr && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    if (m == nullptr) return std::nullopt;
    return monitor_info(m);
  }
  std::optional<Point> cursor_position() override {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d != nullptr ? gdk_display_get_default_seat(d) : nullptr;
    if (seat == nullptr) return std::nullopt;
    GdkScreen* screen = nullptr;
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), &screen, &x, &y);
    auto mon = primary_monitor();
    // GDK's coordinates are logical. The primary monitor's scale is applied wherever the pointer
    // is, or 1.0 when there is no monitor.
    double f = mon ? mon->scale : 1.0;
    return Point{int(x * f), int(y * f)};
  }
  // on_ready is queued and not called, so it runs inside gtk_main. The flag is set before that,
  // and a request_exit() made from on_ready therefore quits the loop and its code is returned
  // here.
  int run(std::function<void()> on_ready) override {
    g_loop_thread = std::this_thread::get_id();
    g_loop_running = true;
    post_to_loop(std::move(on_ready));
    gtk_main();
    g_loop_running = false;
    return g_exit_code.load();
  }
  const ShellConfig& config() const override { return cfg_; }

  void window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Deleting inside the destroy handler is fine: the widget is going anyway.
    auto owned = std::move(it->second);
    // `label` may refer to the window's own string, which `owned` still keeps alive. Once erased,
    // the window is out of reach of find() and its label is free for a new one.
    windows_.erase(it);
    // GTK is still inside the destroy signal with this object as its handler data, so the delete
    // waits for a later turn of the loop. The pointer is released by hand because std::function
    // needs a copyable closure.
    post_to_loop([w = owned.release()] { delete w; });
    // With the loop running, the quit is posted after the delete at the same priority, so the last
    // window is deleted first.
    if (windows_.empty()) request_exit(0);
  }
  void notify(const std::string& label, const char* event) {
    if (cfg_.on_window_event) cfg_.on_window_event(label, event);
  }
  // A dropped request stays unanswered; a bounded number of them is kept,
  // each with what fails and releases it once it has to go.
  void park(std::function<void()> release) {
    parked_.push_back(std::move(release));
    // The 65th entry pushes out the oldest, so 64 remain. It is popped before it is called, which
    // leaves the queue in order should the call lead back here.
    if (parked_.size() > 64) {
      auto oldest = std::move(parked_.front());
      parked_.pop_front();
      oldest();
    }
  }
  // A page command sent as a script message: [key, command, JSON body].
  void page_message(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply) {
    bool all_text = jsc_value_is_array(message);
    std::string key, command, body;
    if (all_text) {
      key = message_text(message, 0, all_text);
      command = message_text(message, 1, all_text);
      body = message_text(message, 2, all_text);
    }
    // Anything else is a call without a key: dropped like one.
    if (!all_text) key.clear();
    // The label and the local-page test come from the calling view and not from the message, so a
    // page cannot give another window's label as its own.
    auto r = std::make_shared<GtkMessageRequest>(reply, jsc_value_get_context(message), std::move(key),
                                                 std::move(command), std::move(body), label_of(view),
                                                 shows_local_page(view, cfg_.app_scheme));
    r->trace_from(r->command(), stamps::Stage::received);
    stamps::Scope traced(r->trace());
    // The request is handed over here and may be answered before on_ipc returns. With no handler
    // set it dies at the end of this method, and the page gets "no answer".
    if (cfg_.on_ipc) cfg_.on_ipc(std::move(r));
  }

 private:
  static void on_app_scheme(WebKitURISchemeRequest* req, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(req);
    // ShellConfig must carry a serve_asset, as it is called without a test. It runs on the loop
    // thread, so the windows wait while it works.
    AssetAnswer a = shell->cfg_.serve_asset(path != nullptr ? path : "/");
    finish_with(req, a.status, a.content_type, a.headers, a.body);
  }
  static void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    // The web view's CORS preflight, which is answered here and does not reach on_ipc. A page may
    // reuse the answer for 600 seconds, ten minutes.
    if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
      finish_with(req, 204, "text/plain",
                  {{"Access-Control-Allow-Origin", "*"},
                   {"Access-Control-Allow-Methods", "POST"},
                   {"Access-Control-Allow-Headers", "*"},
                   {"Access-Control-Max-Age", "600"}},
                  "");
      return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    auto r = std::make_shared<GtkIpcRequest>(req, label_of(view), shows_local_page(view, shell->cfg_.app_scheme));
    // The suffix keeps the two routes apart in the stamps: page_message gives the command's name
    // alone.
    r->trace_from(r->command() + " over ipc", stamps::Stage::received);
    stamps::Scope traced(r->trace());
    if (shell->cfg_.on_ipc) shell->cfg_.on_ipc(std::move(r));
  }
#ifdef SARNAVEL_TEST_BUILD
  static WebKitWebView* on_automation_create(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // The cast holds because windows_ contains nothing but GtkWindowImpl. Automation is given the
    // window labelled "main", or null when there is none.
    auto* w = static_cast<GtkWindowImpl*>(shell->find("main"));
    return w != nullptr ? w->view() : nullptr;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->cfg_.app_name.c_str());
    webkit_application_info_set_version(info, 4, 0, 65);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create), self);
  }
#endif

  ShellConfig cfg_;
  WebKitWebContext* ctx_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
  std::deque<std::function<void()>> parked_;
};

// Takes the request as respond() does but hands it to the shell's queue, so the page sees neither
// an answer nor an error until newer drops push it out. Defined down here because it needs the
// complete GtkShell.
void GtkIpcRequest::drop() {
  WebKitURISchemeRequest* req = req_.exchange(nullptr);
  if (req == nullptr) return;
  post_to_loop([req] {
    // Holds a bare pointer, so copying it into a std::function adds no reference; it must be
    // called exactly once.
    auto release = [req] {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "dropped");
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      g_object_unref(req);
    };
    if (g_shell != nullptr) g_shell->park(release);
    else release();
  });
}

// The same path for a script message. The JavaScript context stays referenced along with the reply
// for as long as it is parked.
void GtkMessageRequest::drop() {
  WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
  if (reply == nullptr) return;
  post_to_loop([reply, context = context_] {
    auto release = [reply, context] {
      webkit_script_message_reply_return_error_message(reply, "dropped");
      GtkMessageRequest::release(reply, context);
    };
    if (g_shell != nullptr) g_shell->park(release);
    else release();
  });
}

// The order matters: scripts and the message handler are in place before the first page loads, and
// the signals are connected before the window is realised and shown, so the first state and
// configure events are seen.
GtkWindowImpl::GtkWindowImpl(GtkShell& shell, const WindowOptions& o, WebKitWebContext* ctx, bool automation)
    : shell_(shell), label_(o.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
  // Sizes and positions in WindowOptions go to GTK as logical pixels, unlike those of set_size and
  // set_position: a width of 800 at scale 2 covers 1600 physical pixels.
  gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry g{};
    g.min_width = o.min_width;
    g.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), o.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), o.decorations);
  if (o.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (o.x && o.y) gtk_window_move(GTK_WINDOW(window_), *o.x, *o.y);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), o.skip_taskbar);
  // This is a lasting hint and not just for the first showing: with `focus` false the window
  // manager is asked not to give the window input focus at all.
  gtk_window_set_accept_focus(GTK_WINDOW(window_), o.focus);
  // Goes through the setter so that on_top_ agrees with what GTK was told.
  if (o.always_on_top) set_always_on_top(true);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    // The visual has to be chosen before the window is realised below. App-paintable keeps GTK
    // from filling the window with the theme's background.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, v);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::vector<std::string> scripts = o.init_scripts;
  if (shell.config().init_scripts) {
    auto common = shell.config().init_scripts(o.label);
    // Put in front, the common scripts are added to the manager first and so run before the
    // window's own.
    scripts.insert(scripts.begin(), common.begin(), common.end());
  }
  for (const auto& s : scripts) {
    WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  // Page commands come as script messages that take a reply; the handler
  // is this window's own, so the caller's label is the view's.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vantle", nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The handler is tied to the view's life and gets the view as its last argument. The part after
  // "::" must match the name registered above.
  g_signal_connect_object(ucm, "script-message-with-reply-received::vantle", G_CALLBACK(on_page_message), view_,
                          GConnectFlags(0));
  g_object_unref(ucm);
  // label_of reads this. It is a copy owned by the view, so it does not depend on this object.
  g_object_set_data_full(G_OBJECT(view_), "sarnavel-label", g_strdup(label_.c_str()), g_free);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // WebKitGTK's default user agent claims a Mac; say what this is.
  std::string ua = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) " +
                   shell.config().app_name + "/" + shell.config().app_version + " Safari/605.1.15";
  webkit_settings_set_user_agent(settings, ua.c_str());
  // Without a GPU, GL is drawn in software and WebKit's GL compositor then
  // re-composites the whole window for every animation frame: one animated
  // canvas kept several cores busy. Plain software painting repaints only
  // what changed.
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  set_background(o.background);
  // GTK gives a fixed-size window at least 200 x 200 unless its content asks for less.
  if (!o.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), o.width, o.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  std::string url = o.url;
  if (url.find("://") == std::string::npos) {
    if (!url.empty() && url.front() == '/') url.erase(0, 1);
    url = shell.config().app_scheme + "://localhost/" + url;
  }
  webkit_web_view_load_uri(view_, url.c_str());
  // Realised even when it starts hidden, so there is a GdkWindow for native_id(), the input shape
  // and close() before the first show.
  gtk_widget_realize(window_);
  if (o.visible) show();
  else gtk_widget_show(GTK_WIDGET(view_));
}

gboolean GtkWindowImpl::on_page_message(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer view) {
  // FALSE leaves the message unhandled. TRUE tells WebKit that the reply is taken care of, which
  // may happen after this returns, as the request holds its own reference on it.
  if (g_shell == nullptr) return FALSE;
  g_shell->page_message(WEBKIT_WEB_VIEW(view), message, reply);
  return TRUE;
}
gboolean GtkWindowImpl::on_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Stored before the notification, so is_minimized() asked from within it gives the new state.
  w->state_ = ev->new_window_state;
  w->shell_.notify(w->label_, "state");
  return FALSE;
}
gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // GTK sends configure events for moves and resizes alike, so each value is compared with the
  // last one reported. It is stored before notify(), and an event raised from there does not
  // report the same change again.
  Point p = w->outer_position();
  Size s = w->inner_size();
  if (p.x != w->last_pos_.x || p.y != w->last_pos_.y) {
    w->last_pos_ = p;
    w->shell_.notify(w->label_, "move");
  }
  if (s.width != w->last_size_.width || s.height != w->last_size_.height) {
    w->last_size_ = s;
    w->shell_.notify(w->label_, "resize");
  }
  return FALSE;
}
gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->shell_.notify(w->label_, "focus");
  return FALSE;
}
gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->shell_.notify(w->label_, "blur");
  return FALSE;
}
// A GdkWindow just made has no input shape, so a set_ignore_cursor_events() from before takes
// effect here.
void GtkWindowImpl::on_realize(GtkWidget*, gpointer self) { static_cast<GtkWindowImpl*>(self)->apply_input_shape(); }
void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->shell_.window_destroyed(w->label_);
}
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Links that ask for a window of their own are refused here, before WebKit would ask on_create
  // for a view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // The same prefix, slash included, that shows_local_page tests.
    std::string origin = w->shell_.config().app_scheme + "://localhost/";
    // The main frame stays on the app's own pages.
    if (uri == nullptr || std::string_view(uri).substr(0, origin.size()) != origin) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Everything else is left to WebKit's default handling.
  return FALSE;
}

}  // namespace

MonitorInfo monitor_info(GdkMonitor* m) {
  MonitorInfo info;
  const char* model = gdk_monitor_get_model(m);
  info.name = model != nullptr ? model : "";
  info.scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  // GDK's rectangles are logical and each is scaled by its own monitor's factor, origin included:
  // 1920 x 1080 at scale 2 gives 3840 x 2160.
  auto phys = [&](const GdkRectangle& r) {
    return Rect{int(r.x * info.scale), int(r.y * info.scale), int(r.width * info.scale), int(r.height * info.scale)};
  };
  info.geometry = phys(g);
  info.work_area = phys(wa);
  return info;
}

Shell& Shell::init(int& argc, char**& argv, ShellConfig config) {
  // Must come before the GtkShell, whose constructor makes WebKit objects. It takes GTK's own
  // options out of argc and argv and ends the process when no display can be opened.
  gtk_init(&argc, &argv);
  g_loop_thread = std::this_thread::get_id();
  g_shell = new GtkShell(std::move(config));
  return *g_shell;
}

// init() must have run: the pointer is used without a test, and initialised() is the way to ask.
Shell& Shell::get() { return *g_shell; }
bool Shell::initialised() { return g_shell != nullptr; }

void post_to_loop(std::function<void()> fn) {
  // Queued even when called on the loop thread, so `fn` does not run inside its caller. Work
  // posted before run() waits for the loop to start.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

bool on_loop_thread() { return std::this_thread::get_id() == g_loop_thread; }

void request_exit(int code) {
  // Stored before the quit is posted, as run() reads it once gtk_main has returned.
  g_exit_code = code;
  if (!g_loop_running) {
    // _Exit runs no destructors or exit handlers and need not flush streams, so standard output is
    // flushed by hand.
    std::cout.flush();
    std::_Exit(code);
  }
  post_to_loop([] {
    // Several requests may be queued, and gtk_main_quit may only be called while a main loop is
    // running.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

std::string open_with_default_handler(const std::string& uri) {
  GError* err = nullptr;
  // Success means that a handler was launched, not that it managed to open the address.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string msg = err != nullptr ? err->message : "cannot open the address";
  if (err != nullptr) g_error_free(err);
  return msg;
}

std::string reveal_in_file_manager(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string target = uri != nullptr ? uri : "";
  g_free(uri);
  // The file manager's own interface selects the file; else open its folder.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool shown = false;
  if (bus != nullptr) {
    const char* items[] = {target.c_str(), nullptr};
    // "(^ass)" takes a null-terminated array of addresses and one string, the startup id, left
    // empty here. The call waits up to 3000 ms on the calling thread.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              3000, nullptr, &err);
    if (r != nullptr) {
      shown = true;
      g_variant_unref(r);
    }
    // A failed call is not reported to the caller; `shown` stays false and the folder is tried
    // instead.
    g_clear_error(&err);
    g_object_unref(bus);
  }
  std::string result;
  if (!shown) {
    GFile* parent = g_file_get_parent(file);
    char* puri = parent != nullptr ? g_file_get_uri(parent) : nullptr;
    result = puri != nullptr ? open_with_default_handler(puri) : "no folder to show";
    g_free(puri);
    if (parent != nullptr) g_object_unref(parent);
  }
  g_object_unref(file);
  return result;
}

}  // namespace sarnavel::platform
