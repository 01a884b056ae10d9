// The shared trading state, created once at start-up and shared by reference.
#pragma once

#include <mutex>
#include <string>

namespace sarnavel {

struct PoTradeState {
  std::mutex mode_lock;
  std::string account_mode = "demo";
};

}  // namespace sarnavel
