/*
 * Turns the marker lines a worker prints into typed values, and those values into the progress
 * text of a run. The parsers split a line into fields and accept it only when the marker word, the
 * field count and every number fit. RunProgress::apply then folds each progress marker into
 * per-module counts and scan sums, and hands them to the line builders, which add a rounded
 * percentage and, once the rate is steady enough, a time estimate. The free functions keep no
 * state; RunProgress must be cleared between runs, and a child's start recorded before its markers
 * arrive, or the estimate is missing or wrong.
 */
#include "runner/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace bw {

namespace {

// Unlike std::isspace, this ignores the locale and accepts negative char values, which UTF-8 bytes
// have where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The line split at runs of white space; empty when it begins with white space.
std::vector<std::string_view> fields_of(std::string_view line) {
  // The fields are views into the caller's text, so the parsers copy what they keep into a
  // std::string.
  std::vector<std::string_view> fields;
  if (line.empty() || is_space(line.front())) return fields;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    fields.push_back(line.substr(start, i - start));
    while (i < line.size() && is_space(line[i])) ++i;
  }
  return fields;
}

std::optional<std::int64_t> parse_digits(std::string_view text) {
  // The digit check comes first because from_chars would accept a leading minus. A number too
  // large for 64 bits passes it and is then refused through the error code.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 150 seconds are 2.5 minutes and give 2; 210 seconds are 3.5 and give 4. 30 seconds round to 0
// and are raised to 1.
std::int64_t minutes_half_even(double seconds) {
  // nearbyint rounds halves to even in the default rounding mode.
  const double minutes = std::nearbyint(seconds / 60.0);
  // Must precede the cast: converting NaN or infinity to an integer is undefined.
  if (!std::isfinite(minutes)) return 1;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(minutes));
}

}  // namespace

std::string_view strip_trailing_whitespace(std::string_view line) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  return line;
}

std::optional<ProgressMarker> parse_progress_marker(std::string_view line) {
  // The size test stands before line.back() in the condition, so an empty line, which has no
  // fields, never reaches back().
  const auto fields = fields_of(line);
  // A trailing blank would make the line something else than the marker.
  if (fields.size() != 4 || fields[0] != PROGRESS_MARKER || is_space(line.back())) return std::nullopt;
  const auto completed = parse_digits(fields[2]);
  const auto total = parse_digits(fields[3]);
  // These bounds keep the percentage of a single marker between 0 and 100.
  if (!completed || !total || *total == 0 || *completed > *total) return std::nullopt;
  return ProgressMarker{std::string(fields[1]), *completed, *total};
}

std::optional<std::string> parse_provider_stopped_marker(std::string_view line) {
  const auto fields = fields_of(line);
  if (fields.size() != 2 || fields[0] != PROVIDER_STOPPED_MARKER || is_space(line.back())) return std::nullopt;
  return std::string(fields[1]);
}

std::optional<ScanCounts> parse_scan_counts_marker(std::string_view line) {
  const auto fields = fields_of(line);
  if (fields.size() != 6 || fields[0] != SCAN_COUNTS_MARKER || is_space(line.back())) return std::nullopt;
  ScanCounts counts;
  counts.source = std::string(fields[1]);
  // Same order as the fields in the marker, which scan_counts_marker writes; change both together.
  std::int64_t* targets[] = {&counts.companies, &counts.new_jobs, &counts.on_hold, &counts.errors};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto value = parse_digits(fields[i + 2]);
    if (!value) return std::nullopt;
    *targets[i] = *value;
  }
  return counts;
}

// The result parses back only if source is one non-empty word and no count is negative: a blank in
// source or an empty one changes the field count.
std::string scan_counts_marker(const ScanCounts& counts) {
  return std::string(SCAN_COUNTS_MARKER) + " " + counts.source + " " + std::to_string(counts.companies) + " " +
         std::to_string(counts.new_jobs) + " " + std::to_string(counts.on_hold) + " " + std::to_string(counts.errors);
}

namespace {

// Only exactly 1 takes the singular, so zero reads "0 errors".
std::string counted(std::int64_t value, const char* one, const char* many) {
  return format_count(value) + " " + (value == 1 ? one : many);
}

}  // namespace

std::string scan_counts_text(const ScanCounts& counts) {
  return counted(counts.companies, "company", "companies") + ", " + counted(counts.new_jobs, "new job", "new jobs") +
         ", " + format_count(counts.on_hold) + " on hold, " + counted(counts.errors, "error", "errors");
}

std::string format_count(std::int64_t value) {
  const std::string digits = std::to_string(value);
  const std::size_t sign = value < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three, except before the first
    // digit. For -123456 the test also holds at the leading 1, and the first condition prevents
    // "-,123,456".
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// 1 of 8 is 12.5: quotient 12, twice the remainder 8 equals the total, and 12 is even, so it stays
// 12. 3 of 8 is 37.5, and the odd 37 goes up to 38. The 128-bit product cannot overflow for any
// 64-bit value.
std::int64_t percent_half_even(std::int64_t value, std::int64_t total) {
  if (total <= 0) return 0;
  // Exact in integers: markers carry counts, not fractions.
  const __int128 numerator = static_cast<__int128>(value) * 100;
  __int128 quotient = numerator / total;
  const __int128 twice_remainder = (numerator % total) * 2;
  if (twice_remainder > total || (twice_remainder == total && quotient % 2 != 0)) ++quotient;
  return static_cast<std::int64_t>(quotient);
}

// 10 of 40 units in 60 seconds is 6 seconds a unit, so the other 30 need 180 seconds. The minimum
// count also rules out a division by zero, and the negated comparison turns away a NaN elapsed
// time.
std::optional<double> estimate_remaining_seconds(double elapsed_seconds, std::int64_t completed, std::int64_t total) {
  // Too few units or too little time give a rate that swings with every unit.
  if (completed < ESTIMATE_MIN_COMPLETED || !(elapsed_seconds >= ESTIMATE_MIN_ELAPSED_SECONDS)) return std::nullopt;
  if (total <= completed) return std::nullopt;
  const double remaining = elapsed_seconds / static_cast<double>(completed) * static_cast<double>(total - completed);
  if (!std::isfinite(remaining) || remaining < ESTIMATE_MIN_REMAINING_SECONDS) return std::nullopt;
  return remaining;
}

// Starts at the dash without a space in front; with_suffix adds the space only when there is a
// suffix.
std::string remaining_suffix(double elapsed_seconds, std::int64_t completed, std::int64_t total) {
  const auto remaining = estimate_remaining_seconds(elapsed_seconds, completed, total);
  if (!remaining) return {};
  const std::int64_t minutes = minutes_half_even(*remaining);
  return "\u2014 About " + std::to_string(minutes) + (minutes == 1 ? " minute remaining" : " minutes remaining");
}

namespace {

std::string with_suffix(std::string line, double elapsed_seconds, std::int64_t completed, std::int64_t total) {
  const std::string suffix = remaining_suffix(elapsed_seconds, completed, total);
  if (!suffix.empty()) line += " " + suffix;
  return line;
}

}  // namespace

// 10 of 40 after 60 seconds gives "Evaluating jobs — 10 of 40 AI evaluations (25%) — About 3
// minutes remaining".
std::string evaluation_progress_line(std::int64_t completed, std::int64_t total, double elapsed_seconds) {
  return with_suffix("Evaluating jobs \u2014 " + format_count(completed) + " of " + format_count(total) +
                         " AI evaluations (" + std::to_string(percent_half_even(completed, total)) + "%)",
                     elapsed_seconds, completed, total);
}

std::string scan_progress_line(std::int64_t completed, std::int64_t total, double elapsed_seconds) {
  return with_suffix("Scanning \u2014 " + format_count(completed) + " of " + format_count(total) + " companies (" +
                         std::to_string(percent_half_even(completed, total)) + "%)",
                     elapsed_seconds, completed, total);
}

// Changes ASCII letters only; other bytes, including those of multi-byte characters, pass through.
std::string capitalize_source_token(std::string_view token) {
  std::string out(token);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (i == 0 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A known signal wins over the exit code. Shells report death by signal n as 128 + n, so 137
// suggests signal 9, but a program can return such a code itself, hence "possible".
std::string exit_detail(int exit_code, std::optional<int> signal) {
  if (signal) return "process was terminated by signal " + std::to_string(*signal);
  if (exit_code >= 128) {
    return "process exited with code " + std::to_string(exit_code) + " (possible signal " +
           std::to_string(exit_code - 128) + ")";
  }
  return "process exited with code " + std::to_string(exit_code);
}

void RunProgress::clear() {
  progress_.clear();
  started_at_.clear();
  scan_completed_ = 0;
  scan_total_ = 0;
  percent_.reset();
}

// A second start of the same module replaces its time but keeps its last counts until its next
// marker.
void RunProgress::child_started(const std::string& module, Clock::time_point at) { started_at_[module] = at; }

std::optional<std::string> RunProgress::apply(const std::string& module, const ProgressMarker& marker,
                                              Clock::time_point now) {
  const auto previous = progress_.find(module);
  // A copy, taken before the assignment below overwrites the entry that the iterator points to.
  const std::pair<std::int64_t, std::int64_t> before =
      previous == progress_.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : previous->second;
  progress_[module] = {marker.completed, marker.total};
  const auto seconds_since = [&](Clock::time_point from) { return std::chrono::duration<double>(now - from).count(); };

  // Evaluation markers are timed from their own child's start and leave the scan sums alone.
  // Without a recorded start, elapsed is 0 and the line carries no estimate.
  if (marker.source == "ai") {
    const auto started = started_at_.find(module);
    const double elapsed = started == started_at_.end() ? 0.0 : seconds_since(started->second);
    percent_ = percent_half_even(marker.completed, marker.total);
    return evaluation_progress_line(marker.completed, marker.total, elapsed);
  }

  // Markers carry running totals, so only the change since the module's last one is added. With
  // scanners at 10 of 50 and 5 of 50 the sums are 15 of 100; when the first reports 12 of 50 they
  // become 17 of 100.
  scan_completed_ += marker.completed - before.first;
  scan_total_ += marker.total - before.second;
  // Returns before percent_ is touched, so it still belongs to the last line returned.
  if (scan_total_ == 0) return std::nullopt;
  double elapsed = 0.0;
  // The summed count is measured against the time since the earliest recorded start, as the sum
  // covers the work of all scanners.
  if (scan_completed_ > 0 && !started_at_.empty()) {
    auto earliest = started_at_.begin()->second;
    for (const auto& [name, at] : started_at_) earliest = std::min(earliest, at);
    elapsed = seconds_since(earliest);
  }
  percent_ = percent_half_even(scan_completed_, scan_total_);
  return scan_progress_line(scan_completed_, scan_total_, elapsed);
}

}  // namespace bw
