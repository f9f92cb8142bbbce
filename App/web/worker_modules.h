// Worker mode: the names accepted after --run-module and the routine each runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bw::web {

// Runs the worker to its end; may throw bw::WorkerExit(status).
using WorkerEntry = std::function<void()>;

// The scanner of every source plus evaluate_pending and learn_preferences.
const std::map<std::string, WorkerEntry>& worker_modules();
std::vector<std::string> worker_module_names();

// Runs the named module and gives the exit status: 0 when it ended normally,
// its own status for WorkerExit, 1 (logged on app) for any failure, an
// unknown name included.
int run_worker_module(const std::string& name);
int run_worker_module(const std::string& name, const std::map<std::string, WorkerEntry>& modules);

}  // namespace bw::web
