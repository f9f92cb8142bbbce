// The counts a scanner keeps for its closing block, in the order they are
// written.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace bw {

struct ScanStatistics {
  std::int64_t boards_scanned = 0;
  std::int64_t boards_failed = 0;
  std::int64_t jobs_retrieved = 0;
  std::int64_t skipped_processed = 0;
  std::int64_t passing_filters = 0;
  std::int64_t new_jobs = 0;
  std::int64_t existing_jobs = 0;
  // Beside the closing block, for the run page's result line: listings
  // stored on hold, and failures not counted in boards_failed (boards and
  // listings that could not be handled).
  std::int64_t on_hold_jobs = 0;
  std::int64_t other_errors = 0;

  std::int64_t errors() const { return boards_failed + other_errors; }

  std::array<std::pair<std::string_view, std::int64_t>, 7> entries() const {
    return {{{"boards_scanned", boards_scanned},
             {"boards_failed", boards_failed},
             {"jobs_retrieved", jobs_retrieved},
             {"skipped_processed", skipped_processed},
             {"passing_filters", passing_filters},
             {"new_jobs", new_jobs},
             {"existing_jobs", existing_jobs}}};
  }
  bool operator==(const ScanStatistics&) const = default;
};

}  // namespace bw
