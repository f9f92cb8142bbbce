// The scan every provider's scanner runs: its boards from the catalog, one
// list request per board with progress markers, each listing through the
// ingestion pipeline, and the statistics at the end. What differs between
// providers is data (ScannerDescription), not code.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ats/common/ingestion.h"
#include "ats/common/scan_statistics.h"
#include "foundation/json_text.h"
#include "foundation/log.h"
#include "storage/records.h"

namespace bw {

// When a listing's identifier counts as missing.
enum class IdentifierRule {
  ABSENT_OR_NULL,          // 0 and "" are identifiers
  EMPTY_OR_ABSENT,         // absent, null or ""
  BLANK_OR_ABSENT_TRIMMED  // absent, null or blank; the identifier is trimmed
};

enum class ElementPreTest {
  NONE,
  SKIP_UNLISTED,   // an element whose isListed is present and false-like is skipped silently
  REQUIRE_OBJECT,  // an element that is not an object is reported and skipped
};

enum class ClosingStyle {
  PERF,        // "Excluded companies:" and "[PERF] <Name>: <s>s elapsed"
  SNAKE_CASE,  // "excluded_companies:" and "elapsed_seconds:"
};

// Per-board state a provider's detail fetch may keep (Workable's detailed
// list, fetched at most once per board).
struct BoardContext {
  const BoardEntry& entry;
  std::optional<std::map<std::string, json>> detail_map;
  std::exception_ptr detail_failure;
};

struct ScannerDescription {
  std::string_view key;   // registry key
  std::string_view name;  // display name

  BoardUrlParser parse_url;
  BoardKeyFunction board_key;
  // The board parameter as text: the entry's name when the company name is
  // blank, and the value of board_field.
  std::function<std::string(const json& parameters)> board_parameter;
  std::string_view board_field;  // empty: the provider has none
  bool board_field_in_records = true;

  std::function<json(const BoardEntry& entry)> list_jobs;
  ElementPreTest pre_test = ElementPreTest::NONE;
  std::string_view id_field;
  IdentifierRule id_rule = IdentifierRule::EMPTY_OR_ABSENT;
  std::string_view missing_id_message;
  std::string_view title_field;
  std::function<json(BoardContext& board, const json& element, const std::string& listing_id)> fetch_detail;
  std::function<Job(const json& detail, const BoardEntry& entry, const std::string& listing_id)> normalize;
  // The identifier ingestion records, made unique across the provider's
  // boards from the element's own; empty: the element's identifier as it is.
  std::function<std::string(const BoardEntry& entry, const std::string& identifier)> listing_key;
  // An info line after a list fetch that gave no elements; "{name}" stands
  // for the company. Empty: none.
  std::string_view empty_list_note;

  // A timed-out listing is a warning without trace (else an error with one).
  bool listing_timeout_branch = false;
  bool board_count_with_separators = true;
  ClosingStyle closing = ClosingStyle::PERF;
};

// The board map and excluded count for a provider.
std::pair<BoardMap, int> load_boards(const ScannerDescription& provider);

// Logs an error record whose message is the sorted one-line JSON object; with
// a failure, the failure's description follows.
void record_error(Logger& logger, const json& error, std::exception_ptr failure = std::current_exception());

// Where marker lines go: standard output, flushed at once. Tests may redirect.
void set_marker_stream(std::FILE* stream);
void write_marker(const std::string& line);
// "__APP_SCAN_COUNTS__ <key> <companies> <new jobs> <on hold> <errors>": what
// the scan has found so far, for the run page's result line.
void write_counts_marker(std::string_view key, const ScanStatistics& stats);

inline constexpr int DEFAULT_MAX_PARALLEL_BOARDS = 4;
inline constexpr int MAX_PARALLEL_BOARDS_LIMIT = 8;

// scan.max_parallel_boards of the profile, 1 to 8 (the default when unreadable).
int max_parallel_boards_setting(const ordered_json& profile);

// The whole scan, with up to max_parallel_boards boards in flight (the
// profile's setting when not given; at 1 the boards are visited one after
// another). Returns when it ends (also after the provider was stopped by its
// timeout guard); a stop request throws WorkerExit(0); failures outside the
// per-board and per-listing handlers propagate and end the worker.
ScanStatistics run_scan(const ScannerDescription& provider, std::optional<int> max_parallel_boards = std::nullopt);

// The banner's "Boards:" line.
std::string boards_line(const ScannerDescription& provider, long long board_count);

// The closing block's lines (without the three heading lines).
std::vector<std::string> closing_statistics_lines(const ScannerDescription& provider, const ScanStatistics& stats,
                                                  int excluded, double elapsed_seconds);

}  // namespace bw
