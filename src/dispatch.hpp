// The command dispatcher: the table from command name to handler and mode.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "command.hpp"

namespace sarnavel {

// Every application command, in one table.
std::span<const CommandSpec> command_table();

// Finds a command by exact, case-sensitive name.
const CommandSpec* find_command(std::string_view name);

// Answers a call exactly once through `reply`, on whichever thread finishes it.
using Reply = std::function<void(const Outcome&)>;

// Routes one call, giving it the next call number. Loop commands run inline
// (this is called on the loop thread); task and pool commands move into a
// task and return at once.
// Returns false when the name is unknown or has no handler yet; then `reply`
// is not called.
bool invoke_handler(Call call, Reply reply);

// Runs a handler and turns anything it throws into its one-line failure.
Outcome run_handler(const CommandSpec& spec, Call& call);

}  // namespace sarnavel
