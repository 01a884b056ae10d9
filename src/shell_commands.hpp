// The shell's own commands ("plugin:group|name") and the window and process
// commands of the app: hide to tray, quit, the e2e report.
#pragma once

#include <string>

#include "command.hpp"

namespace sarnavel {

// Runs a granted shell command for the window `caller`, on the loop thread.
Outcome run_shell_command(const std::string& command, const std::string& caller, const Payload& payload,
                          const AppHandle& app);

// Sends an event to every window (or to one label), from any thread.
void emit_event(const std::string& event, const json& payload, const std::string& source,
                const std::string& target_label = {});

// Window notifications ("resize", "move", "focus", ...) as events to the pages.
void notify_window_event(const std::string& label, const std::string& what);

Outcome cmd_quit_app(Call& call);
Outcome cmd_hide_to_tray(Call& call);
Outcome cmd_e2e_report(Call& call);

}  // namespace sarnavel
