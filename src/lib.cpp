#include "lib.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>

#include "assets.hpp"
#include "bridge.hpp"
#include "context.hpp"
#include "desk_update.hpp"
#include "desktop_commands.hpp"
#include "desktop_toast.hpp"
#include "dispatch.hpp"
#include "email.hpp"
#include "google_auth.hpp"
#include "island_cover.hpp"
#include "island_glass.hpp"
#include "peers.hpp"
#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "platform/instance_lock.hpp"
#include "platform/shell.hpp"
#include "po_balance.hpp"
#include "po_history.hpp"
#include "po_trade.hpp"
#include "ssid_vault.hpp"
#include "tray.hpp"
#include "treasury_server.hpp"
#include "share_png.hpp"
#include "shell_commands.hpp"

namespace sarnavel {

// The one table from command name to handler and mode. A null handler is a
// command not built yet: it is declined like an unknown name.
std::span<const CommandSpec> command_table() {
  static constexpr CommandSpec kCommands[] = {
      {"quit_app", Mode::loop, cmd_quit_app},
      {"hide_to_tray", Mode::loop, cmd_hide_to_tray},
      {"set_keep_awake", Mode::loop, cmd_set_keep_awake},
      {"e2e_report", Mode::loop, cmd_e2e_report},
      {"set_autostart", Mode::loop, cmd_set_autostart},
      {"autostart_enabled", Mode::loop, cmd_autostart_enabled},
      {"play_signal_sound", Mode::loop, cmd_play_signal_sound},
      {"main_covered", Mode::loop, cmd_main_covered},
      {"island_glass", Mode::loop, cmd_island_glass},
      {"island_region", Mode::loop, cmd_island_region},
      {"show_signal_toast", Mode::loop, cmd_show_signal_toast},
      {"dismiss_signal_toast", Mode::loop, cmd_dismiss_signal_toast},
      {"dismiss_all_signal_toasts", Mode::loop, cmd_dismiss_all_signal_toasts},
      {"focus_main_from_toast", Mode::loop, cmd_focus_main_from_toast},
      {"desktop_notify_allowed", Mode::pool, cmd_desktop_notify_allowed},
      {"ssid_status", Mode::loop, cmd_ssid_status},
      {"ssid_save", Mode::loop, cmd_ssid_save},
      {"ssid_clear", Mode::loop, cmd_ssid_clear},
      {"ssid_set_account", Mode::loop, cmd_ssid_set_account},
      {"gmail_token_watch_status", Mode::loop, cmd_gmail_token_watch_status},
      {"po_hold_stop", Mode::loop, cmd_po_hold_stop},
      {"po_session_end", Mode::loop, cmd_po_session_end},
      {"po_place_withdraw", Mode::loop, cmd_po_place_withdraw},
      {"po_warm", Mode::pool, cmd_po_warm},
      {"po_place", Mode::pool, cmd_po_place},
      {"po_hold_start", Mode::pool, cmd_po_hold_start},
      {"po_native_probe", Mode::task, cmd_po_native_probe},
      {"po_closed_deals", Mode::task, cmd_po_closed_deals},
      {"treasury_server_start", Mode::task, cmd_treasury_server_start},
      {"ssid_refresh_balance", Mode::pool, cmd_ssid_refresh_balance},
      {"auth_otp", Mode::task, cmd_auth_otp},
      {"google_sign_in", Mode::task, cmd_google_sign_in},
      {"send_support_message", Mode::task, cmd_send_support_message},
      {"check_desk_update", Mode::task, cmd_check_desk_update},
      {"install_desk_update", Mode::pool, cmd_install_desk_update},
      {"save_share_png", Mode::pool, cmd_save_share_png},
  };
  return kCommands;
}

namespace {

// How long a relaunch after an update waits for the old process to let go.
constexpr std::chrono::milliseconds kRelaunchLockWait{15000};
// How long a later start keeps knocking while the running one still starts.
constexpr std::chrono::milliseconds kKnockWait{10000};

[[noreturn]] void fatal(const std::string& message, int code = 1) {
  std::cerr << message << std::endl;
  std::_Exit(code);
}

// The application handle's services on the desktop shell.
class DesktopApp final : public AppServices {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    json payload = json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return;
    emit_event(std::string(event), payload, "native");
  }
  void request_exit(int code) override { platform::request_exit(code); }
  void post_to_loop(std::function<void()> fn) override { platform::post_to_loop(std::move(fn)); }
  void bring_main_forward(bool always_on_top) override {
    platform::post_to_loop([always_on_top] {
      if (auto* w = platform::Shell::get().find("main")) {
        w->unminimize();
        w->show();
        if (always_on_top) w->set_always_on_top(true);
        w->focus();
      }
    });
  }
  void set_main_always_on_top(bool on) override {
    platform::post_to_loop([on] {
      if (auto* w = platform::Shell::get().find("main")) w->set_always_on_top(on);
    });
  }
  std::string open_in_browser(const std::string& url) override { return platform::open_with_default_handler(url); }
  StateRegistry& states() override { return states_; }

 private:
  StateRegistry states_;
};

struct ContextJob {
  const assets::AssetCatalogue* catalogue;
  Context result;
  std::string error;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_app_context(*job->catalogue);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack.
Context build_context_on_thread(const assets::AssetCatalogue& catalogue) {
  ContextJob job{&catalogue, {}, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // Linux thread names hold 15 bytes; the full name is kept in the message.
  pthread_setname_np(thread, "generated vantl");
  pthread_join(thread, nullptr);
  if (!job.error.empty()) fatal("generated vantle context creation failed: " + job.error, 101);
  return std::move(job.result);
}

}  // namespace

void run(int argc, char** argv) {
  bool automation = false;
#ifdef SARNAVEL_TEST_BUILD
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
#endif
  const auto data_dir = platform::app_data_dir();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Two instances would share the vault and the web storage and could place
  // the same signal twice. The relaunch after an update waits for the old
  // process, which ends a moment after the installer was started.
  const bool relaunched = std::find(args.begin(), args.end(), "--updated") != args.end();
  if (!platform::take_instance_lock(data_dir, relaunched ? kRelaunchLockWait : std::chrono::milliseconds(0))) {
    // A later start brings the running one forward and ends, before any
    // window or page of its own exists. Should the running one end
    // meanwhile, this start carries on as the instance.
    auto knock = platform::ask_running_instance_to_show(data_dir, kKnockWait,
                                                        [&data_dir] { return platform::take_instance_lock(data_dir); });
    if (knock != platform::KnockResult::lock_taken) {
      std::cerr << "Sarnavel is already running" << std::endl;
      if (knock == platform::KnockResult::no_door)
        std::cerr << "The running Sarnavel could not be asked to show itself: "
                  << platform::instance_door_problem(data_dir) << std::endl;
      std::_Exit(0);
    }
  }

  // The vault's key is asked of the keyring now, off the loop, so that it is
  // known by the time the first page asks for the vault.
  platform::prepare_user_key();

  auto services = std::make_shared<DesktopApp>();
  AppHandle app(services);
  auto trade = std::make_shared<PoTradeState>();
  std::string invoke_key = bridge::make_invoke_key();
  services->states().put(trade);
  set_balance_probe_hook(refresh_balance_after_save);
  set_ssid_change_hook(withdraw_places_after_vault_change);
  services->states().put(std::make_shared<ToastState>());

  Context context = build_context_on_thread(assets::embedded_catalogue());

  platform::ShellConfig cfg;
  cfg.data_dir = data_dir / "webdata";
  cfg.cache_dir = platform::local_app_data() / context.identifier / "cache";
  cfg.automation = automation;
#ifdef SARNAVEL_TEST_BUILD
  cfg.trusted_page_cert = service_hosts().page_cert_file;
#endif
  cfg.app_name = context.product_name;
  cfg.app_version = context.version;
  cfg.serve_asset = [catalogue = context.catalogue, policy = context.policy](const std::string& path) {
    assets::Response r = assets::serve(*catalogue, policy, path);
    return platform::AssetAnswer{r.status, std::move(r.content_type), std::move(r.headers), std::move(r.body)};
  };
  cfg.on_ipc = [invoke_key, app](std::shared_ptr<platform::IpcRequest> req) { bridge::handle_ipc(req, invoke_key, app); };
  cfg.init_scripts = [invoke_key](const std::string& label) {
    return std::vector<std::string>{bridge::init_script(invoke_key, label)};
  };
  cfg.on_window_event = [](const std::string& label, const std::string& what) { notify_window_event(label, what); };

  platform::Shell& shell = platform::Shell::init(argc, argv, std::move(cfg));
  int code = shell.run([&shell, &context, app, trade, args, data_dir] {
    if (shell.create_window(context.main_window) == nullptr) fatal("Failed to setup app: main window could not be created");
    std::string err = setup_app(app, trade, context, args);
    if (!err.empty()) fatal("Failed to setup app: error encountered during setup hook: " + err);
    // Opened once the start flags are applied: a later start that knocked
    // early keeps knocking, and its "show" comes after a "--tray" hide.
    platform::open_instance_door(data_dir, [app] { platform::post_to_loop([app] { show_main_window(app); }); });
  });
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace sarnavel
