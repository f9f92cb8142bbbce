// The worker contract's marker lines and the progress text made from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

inline constexpr std::string_view PROGRESS_MARKER = "__APP_PROGRESS__";
inline constexpr std::string_view PROVIDER_STOPPED_MARKER = "__APP_PROVIDER_STOPPED__";
inline constexpr std::string_view SCAN_COUNTS_MARKER = "__APP_SCAN_COUNTS__";

struct ProgressMarker {
  std::string source;
  std::int64_t completed = 0;
  std::int64_t total = 0;
  bool operator==(const ProgressMarker&) const = default;
};

// What a scanner has found so far, from
// "__APP_SCAN_COUNTS__ <source> <companies> <new jobs> <on hold> <errors>".
struct ScanCounts {
  std::string source;
  std::int64_t companies = 0;
  std::int64_t new_jobs = 0;
  std::int64_t on_hold = 0;
  std::int64_t errors = 0;
  bool operator==(const ScanCounts&) const = default;
};

// The line without trailing white space.
std::string_view strip_trailing_whitespace(std::string_view line);

// "__APP_PROGRESS__ <source> <completed> <total>" and nothing else (no
// leading white space); nothing for any other line, a total of 0, a
// completed count above the total, or counts too large to hold.
std::optional<ProgressMarker> parse_progress_marker(std::string_view line);
// The source token of "__APP_PROVIDER_STOPPED__ <source>"; nothing otherwise.
std::optional<std::string> parse_provider_stopped_marker(std::string_view line);

// The counts of "__APP_SCAN_COUNTS__ ..." and nothing else; nothing for any
// other line.
std::optional<ScanCounts> parse_scan_counts_marker(std::string_view line);
// The marker line for counts (the inverse of parse_scan_counts_marker).
std::string scan_counts_marker(const ScanCounts& counts);
// "52 companies, 40 new jobs, 28 on hold, 0 errors", in the singular for 1.
std::string scan_counts_text(const ScanCounts& counts);

// 1234567 -> "1,234,567".
std::string format_count(std::int64_t value);
// value * 100 / total, rounded to a whole number, halves to even.
std::int64_t percent_half_even(std::int64_t value, std::int64_t total);
// The remaining-time estimate is shown only once the rate measured so far
// means something, and no longer when the end is that close.
inline constexpr std::int64_t ESTIMATE_MIN_COMPLETED = 5;
inline constexpr double ESTIMATE_MIN_ELAPSED_SECONDS = 20.0;
inline constexpr double ESTIMATE_MIN_REMAINING_SECONDS = 30.0;

// The seconds still needed for total at the rate completed took so far;
// nothing before ESTIMATE_MIN_COMPLETED units and ESTIMATE_MIN_ELAPSED_SECONDS,
// or when under ESTIMATE_MIN_REMAINING_SECONDS remain.
std::optional<double> estimate_remaining_seconds(double elapsed_seconds, std::int64_t completed, std::int64_t total);
// "— About <m> minute(s) remaining" from that estimate (minutes rounded,
// halves to even, at least 1); empty when there is none.
std::string remaining_suffix(double elapsed_seconds, std::int64_t completed, std::int64_t total);

// "Evaluating jobs — <c> of <t> AI evaluations (<p>%)" with the estimate.
std::string evaluation_progress_line(std::int64_t completed, std::int64_t total, double elapsed_seconds);
// "Scanning — <c> of <t> companies (<p>%)" with the estimate.
std::string scan_progress_line(std::int64_t completed, std::int64_t total, double elapsed_seconds);

// "Bamboohr" from "bamboohr": first letter upper case, the rest lower case.
std::string capitalize_source_token(std::string_view token);

// How a child ended, for the failure message: "process was terminated by
// signal <n>", "process exited with code <c> (possible signal <c - 128>)" for
// codes of 128 and above, else "process exited with code <c>".
std::string exit_detail(int exit_code, std::optional<int> signal);

// The progress of one run's children: the last marker of each, the sums
// over the scanners and when each child started. Not thread-safe: the runner
// uses it under its lock.
class RunProgress {
 public:
  using Clock = std::chrono::steady_clock;

  void clear();
  void child_started(const std::string& module, Clock::time_point at);
  // The new progress line for a marker of module's child; nothing when the
  // marker leaves the line as it is.
  std::optional<std::string> apply(const std::string& module, const ProgressMarker& marker, Clock::time_point now);

  // The share of the line apply() returned last.
  std::optional<std::int64_t> percent() const { return percent_; }
  std::int64_t scan_completed() const { return scan_completed_; }
  std::int64_t scan_total() const { return scan_total_; }

 private:
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> progress_;
  std::map<std::string, Clock::time_point> started_at_;
  std::int64_t scan_completed_ = 0;
  std::int64_t scan_total_ = 0;
  std::optional<std::int64_t> percent_;
};

}  // namespace bw
