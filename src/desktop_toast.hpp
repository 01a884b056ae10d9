// Desktop toast windows: the list of open toasts behind its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sarnavel {

struct OpenToast {
  std::string label;  // "toast-{id}"
  std::uint64_t id;
};

struct ToastState {
  std::mutex lock;
  std::vector<OpenToast> toasts;
};

}  // namespace sarnavel
