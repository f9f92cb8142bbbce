/*
 * Turns a provider name into its scan description and runs the shared scan with it. The lookup
 * walks a fixed table of description functions, and the worker entry passes the match to run_scan,
 * then flushes the remaining processed marks. A provider can be found here only when its function
 * stands in the table.
 */
#include "ats/common/scanner_worker.h"

#include <array>
#include <stdexcept>
#include <string>

#include "ats/ashby/scanner.h"
#include "ats/bamboohr/scanner.h"
#include "ats/greenhouse/scanner.h"
#include "ats/lever/scanner.h"
#include "ats/personio/scanner.h"
#include "ats/polymer/scanner.h"
#include "ats/rippling/scanner.h"
#include "ats/smartrecruiters/scanner.h"
#include "ats/teamtailor/scanner.h"
#include "ats/workable/scanner.h"
#include "ats/workday/scanner.h"
#include "storage/persistence.h"

namespace bw {

namespace {

using DescriptionFunction = const ScannerDescription& (*)();

// Holds functions rather than descriptions, so the table itself builds none of them.
constexpr std::array<DescriptionFunction, 11> DESCRIPTIONS{
    ats::ashby::scanner_description,      ats::bamboohr::scanner_description,
    ats::greenhouse::scanner_description, ats::lever::scanner_description,
    ats::polymer::scanner_description,    ats::rippling::scanner_description,
    ats::workable::scanner_description,   ats::teamtailor::scanner_description,
    ats::personio::scanner_description,   ats::smartrecruiters::scanner_description,
    ats::workday::scanner_description,
};

}  // namespace

const ScannerDescription* find_scanner(std::string_view provider) {
  std::string key(provider);
  const std::string prefix = "ats.", suffix = ".scanner";
  // The strict size test leaves at least one character for the key: "ats.lever.scanner" has 17
  // characters, so substr(4, 5) gives "lever". Other names are compared as they are.
  if (key.size() > prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix)) {
    key = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  }
  for (DescriptionFunction describe : DESCRIPTIONS) {
    const ScannerDescription& description = describe();
    if (description.key == key) return &description;
  }
  return nullptr;
}

void run_scanner_worker(std::string_view provider) {
  const ScannerDescription* description = find_scanner(provider);
  if (!description) throw std::invalid_argument("Unsupported scanner: " + std::string(provider));
  run_scan(*description);
  // The last partial batch of processed marks, before the exit handlers run.
  flush_processed_listings();
}

}  // namespace bw
