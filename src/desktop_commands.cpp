/*
 * Answers page calls for keep-awake, session autostart and the entry chime by handing them to the
 * platform layer. The autostart commands answer with the entry's existence read back afterwards,
 * so the page sees the resulting state rather than the one it asked for.
 */
#include "desktop_commands.hpp"

#include "config_tables.hpp"
#include "platform/autostart.hpp"
#include "platform/power.hpp"
#include "platform/sound.hpp"

namespace sarnavel {
namespace {

std::string product_name() { return std::string(config::product().name); }

}  // namespace

Outcome cmd_set_keep_awake(Call& call) {
  const bool on = call.args.boolean("on");
  return Outcome::ok(json(platform::set_sleep_inhibited(on, product_name(), "Keeping the computer awake")));
}

Outcome cmd_autostart_enabled(Call&) { return Outcome::ok(json(platform::autostart_entry_exists(product_name()))); }

Outcome cmd_set_autostart(Call& call) {
  const bool on = call.args.boolean("on");
  const std::string product = product_name();
  if (!on) {
    platform::remove_autostart_entry(product);
    return Outcome::ok(json(platform::autostart_entry_exists(product)));
  }
  // Switching on takes three steps that can each fail: find the running executable, build the
  // entry text with `--tray`, write it. `write_autostart_entry` answers an error text, so empty
  // means written.
  std::string error;
  auto exe = platform::running_executable(error);
  if (!exe) return Outcome::fail(error);
  auto text = platform::autostart_entry_text(product, *exe, "--tray");
  if (!text || !platform::write_autostart_entry(product, *text).empty())
    return Outcome::fail("Could not register start with Windows");
  return Outcome::ok(json(platform::autostart_entry_exists(product)));
}

Outcome cmd_play_signal_sound(Call&) {
  auto dir = platform::resource_dir();
  auto chime = dir ? platform::find_chime(*dir) : std::nullopt;
  if (!chime) return Outcome::fail("signal.wav missing");
  if (!platform::play_sound_async(*chime)) return Outcome::fail("PlaySound failed");
  return Outcome::ok();
}

}  // namespace sarnavel
