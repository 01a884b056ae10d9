// The library entry: start-up, the shared states and the command table.
#pragma once

namespace sarnavel {

// Builds the application and runs the windowing event loop; never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace sarnavel
