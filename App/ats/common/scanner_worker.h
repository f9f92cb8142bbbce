// The scanner workers of the eleven providers, as worker mode runs them
// ("--run-module ats.<key>.scanner").
#pragma once

#include <string_view>

#include "ats/common/scan.h"

namespace bw {

// The description of a provider by registry key ("greenhouse") or scanner
// module name ("ats.greenhouse.scanner"); nullptr when there is none.
const ScannerDescription* find_scanner(std::string_view provider);

// Runs the provider's scan to its end. Returns normally when the scan ended
// (worker exit status 0, also after the provider was given up); a stop request
// throws WorkerExit(0); any other failure propagates (worker exit status 1).
// Throws std::invalid_argument for an unknown provider.
void run_scanner_worker(std::string_view provider);

}  // namespace bw
