// The desktop shell: GTK windows with WebKit web views, the app's own URL
// schemes, and the windowing event loop. Everything here runs on the loop
// thread except post_to_loop() and request_exit(), which any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarnavel::platform {

struct WindowOptions {
  std::string label;
  std::string url;  // a page of the embedded front-end, "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::optional<int> x, y;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::uint8_t background[4] = {255, 255, 255, 255};
  // Extra scripts for this window's pages, run before the common ones.
  std::vector<std::string> init_scripts;
};

struct Point { int x = 0, y = 0; };
struct Size { int width = 0, height = 0; };
struct Rect { int x = 0, y = 0, width = 0, height = 0; };

struct MonitorInfo {
  std::string name;
  Rect geometry;   // physical pixels
  Rect work_area;  // physical pixels
  double scale = 1.0;
};

class Window;

// One request of a page under the "ipc" scheme. respond() may be called from
// any thread, once; the answer is posted to the loop.
class IpcRequest {
 public:
  virtual ~IpcRequest() = default;
  virtual const std::string& window_label() const = 0;
  virtual const std::string& command() const = 0;  // percent-decoded path
  virtual std::optional<std::string> header(const std::string& name) const = 0;
  virtual const std::vector<std::pair<std::string, std::string>>& headers() const = 0;
  virtual const std::string& body() const = 0;
  virtual bool from_local_page() const = 0;  // the caller's page is one of ours
  virtual void respond(int status, std::string body) = 0;
  // Leave the request unanswered (a request without this run's key).
  virtual void drop() = 0;
};

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct ShellConfig {
  std::string app_scheme = "sarnavel";  // pages: sarnavel://localhost/index.html
  std::filesystem::path data_dir;        // website data (local storage)
  std::filesystem::path cache_dir;
  bool automation = false;               // test build only
  std::string trusted_page_cert;         // test build only: a PEM server certificate accepted for 127.0.0.1
  std::string app_name;
  std::string app_version;
  // Answers a request for an embedded file, given its URL path.
  std::function<AssetAnswer(const std::string& path)> serve_asset;
  // A page command; called on the loop thread.
  std::function<void(std::shared_ptr<IpcRequest>)> on_ipc;
  // Scripts every page gets before its own, given the window's label.
  std::function<std::vector<std::string>(const std::string& label)> init_scripts;
  // The window's (label, event) notifications: "resize", "move", "focus", "blur", "state".
  std::function<void(const std::string& label, const std::string& event)> on_window_event;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void minimize() = 0;
  // Maps a hidden window minimised: in the task bar, not on screen, no focus.
  virtual void show_minimized() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_ignore_cursor_events(bool on) = 0;
  virtual void set_skip_taskbar(bool on) = 0;
  virtual void set_size(Size physical) = 0;
  virtual void set_position(Point physical) = 0;
  virtual void set_icon_rgba(const std::uint8_t* rgba, int width, int height) = 0;
  virtual void set_background(const std::uint8_t rgba[4]) = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_mapped() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual Point outer_position() const = 0;  // physical
  virtual Size outer_size() const = 0;       // physical
  virtual Size inner_size() const = 0;       // physical
  virtual double scale_factor() const = 0;
  virtual std::string title() const = 0;
  virtual std::string url() const = 0;
  // Calls `body` in the page as the body of a function whose arguments, all
  // strings, are named by `args`. A page compiles one body once, however
  // often it is called; a script with values spliced into its text would be
  // compiled, and kept by the page, once per distinct text.
  virtual void call(std::string_view body, const std::vector<std::pair<std::string, std::string>>& args) = 0;
  // The X11 window id, 0 when not realised or not on X11.
  virtual unsigned long native_id() const = 0;
};

class Shell {
 public:
  // Initialises GTK and WebKit's context; call once on the main thread.
  static Shell& init(int& argc, char**& argv, ShellConfig config);
  static Shell& get();
  static bool initialised();

  virtual ~Shell() = default;
  virtual Window* create_window(const WindowOptions& options) = 0;
  virtual Window* find(const std::string& label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  virtual std::optional<Point> cursor_position() = 0;
  // Runs the loop; returns the exit code given to request_exit().
  virtual int run(std::function<void()> on_ready) = 0;
  virtual const ShellConfig& config() const = 0;
};

// Runs `fn` on the loop thread (from any thread).
void post_to_loop(std::function<void()> fn);
// Asks the loop to end with `code`; ends the process with it when no loop runs.
void request_exit(int code);
// True on the loop thread.
bool on_loop_thread();

// Opens an address with the user's default handler; "" or the error text.
std::string open_with_default_handler(const std::string& uri);

// Shows a file selected in the desktop's file manager (its folder at least);
// "" or the error text.
std::string reveal_in_file_manager(const std::string& path);

}  // namespace sarnavel::platform
