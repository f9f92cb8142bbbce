/*
 * Maps each worker name to its routine and turns the way that routine ends into an exit status.
 * The table is built once, from the source registry plus two AI workers, and serves both the name
 * list and the one-argument run_worker_module. The overload that takes a table does the work, so a
 * caller can supply its own routines.
 */
#include "web/worker_modules.h"

#include <stdexcept>

#include "ai/evaluation_worker.h"
#include "ai/learned_preferences.h"
#include "ats/common/scanner_worker.h"
#include "ats/registry.h"
#include "foundation/errors.h"
#include "foundation/log.h"

namespace bw::web {

namespace {

std::map<std::string, WorkerEntry> build_modules() {
  std::map<std::string, WorkerEntry> modules;
  for (const auto& source : SOURCE_REGISTRY) {
    const std::string key(source.key);
    // key is captured by value because the entry runs after this loop's local is gone.
    modules.emplace(std::string(source.scanner_module), [key] { run_scanner_worker(key); });
  }
  modules.emplace("evaluate_pending", [] { evaluate_pending_main(); });
  modules.emplace("learn_preferences", [] { run_learn_preferences_worker(); });
  return modules;
}

}  // namespace

const std::map<std::string, WorkerEntry>& worker_modules() {
  static const std::map<std::string, WorkerEntry> modules = build_modules();
  return modules;
}

std::vector<std::string> worker_module_names() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : worker_modules()) names.push_back(name);
  return names;
}

int run_worker_module(const std::string& name) { return run_worker_module(name, worker_modules()); }

int run_worker_module(const std::string& name, const std::map<std::string, WorkerEntry>& modules) {
  try {
    auto it = modules.find(name);
    if (it == modules.end()) throw std::runtime_error("Unsupported worker module: " + name);
    it->second();
    return 0;
  } catch (const WorkerExit& exit) {
    // Must come before the catch-all, which would log a deliberate exit and return 1.
    return exit.status();
  } catch (...) {
    get_logger(LogChannel::APP).exception("Worker module failed: " + name, std::current_exception());
    return 1;
  }
}

}  // namespace bw::web
