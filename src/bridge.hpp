// The page bridge, native side: the invoke key, the script every page gets,
// and the handling of one page call (key, permission, then dispatch).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "platform/shell.hpp"

namespace sarnavel::bridge {

// 16 bytes from the OS random source in Z85: 20 characters.
std::string make_invoke_key();
// Z85 of `n` bytes, n a multiple of 4.
std::string z85_encode(const unsigned char* data, size_t n);

// JSON text that is safe to splice into script source ("</", U+2028/9 escaped).
std::string script_json(const nlohmann::json& value);

// The bridge script for a window's pages.
std::string init_script(const std::string& invoke_key, const std::string& window_label);

// How an event reaches a page: one function body for every event, called with
// the arguments "event", "payload" (its JSON text) and "source" ("native" or
// the sending window's label).
struct PageCall {
  std::string_view body;
  std::vector<std::pair<std::string, std::string>> args;
};
PageCall deliver_call(const std::string& event, const nlohmann::json& payload, const std::string& source);

// One page call, on the loop thread.
void handle_ipc(const std::shared_ptr<platform::IpcRequest>& request, const std::string& invoke_key,
                const AppHandle& app);

}  // namespace sarnavel::bridge
