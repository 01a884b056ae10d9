/*
 * Looks a call's command up in the table and runs its handler, either inline or as a job on the
 * runtime's task or blocking executor. Both ways go through `run_handler`, so a handler that
 * throws still yields an outcome for `reply`.
 */
#include "dispatch.hpp"

#include <algorithm>
#include <memory>

#include "lib.hpp"
#include "platform/runtime.hpp"
#include "stage_stamps.hpp"

namespace sarnavel {

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : command_table())
    if (c.name == name) return c.handler != nullptr ? &c : nullptr;
  return nullptr;
}

Outcome run_handler(const CommandSpec& spec, Call& call) {
  // The narrower catches come first: `json::exception` is itself a `std::exception` and would
  // otherwise get the pool prefix.
  try {
    return spec.handler(call);
  } catch (const ArgumentError& e) {
    return Outcome::fail(e.what());
  } catch (const nlohmann::json::exception& e) {
    // A result that cannot be written as JSON, or a reader slip.
    return Outcome::fail(e.what());
  } catch (const std::exception& e) {
    if (spec.mode == Mode::pool) return Outcome::fail(std::string("background task failed: ") + e.what());
    return Outcome::fail(e.what());
  } catch (...) {
    return Outcome::fail(spec.mode == Mode::pool ? "background task failed: unknown failure" : "command failed");
  }
}

bool invoke_handler(Call call, Reply reply) {
  const CommandSpec* spec = find_command(call.command);
  if (spec == nullptr) return false;
  call.sequence = next_call_sequence();
  stamps::mark(stamps::Stage::dispatched);
  if (spec->mode == Mode::loop) {
    stamps::mark(stamps::Stage::started);
    Outcome out = run_handler(*spec, call);
    stamps::mark(stamps::Stage::answered);
    reply(out);
    return true;
  }
  // The job outlives this function, so it owns the call and the reply and carries the caller's
  // trace to the worker thread. `spec` is only a pointer, so the table must stay in place until
  // the job has run.
  auto job = [spec, call = std::make_shared<Call>(std::move(call)), reply = std::move(reply),
              trace = stamps::current()]() mutable {
    stamps::Scope traced(trace);
    stamps::mark(stamps::Stage::started);
    Outcome out = run_handler(*spec, *call);
    stamps::mark(stamps::Stage::answered);
    reply(out);
  };
  auto& rt = platform::runtime();
  if (spec->mode == Mode::pool)
    boost::asio::post(rt.blocking(), std::move(job));
  else
    boost::asio::post(rt.tasks(), std::move(job));
  return true;
}

}  // namespace sarnavel
