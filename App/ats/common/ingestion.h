// The pipeline every scanner shares: a provider's boards from the company
// catalog, and one board listing turned into a stored job, an on-hold job or
// nothing, with the listing remembered as seen. Also the per-process summary
// of hard-filter outcomes, written to the search log when the worker ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json_text.h"
#include "storage/records.h"

namespace bw {

// One board of one company, as the provider's build function made it.
struct BoardEntry {
  std::string company_id;
  std::string name;  // trimmed company name, or the board parameter when blank
  std::string url;   // trimmed board URL
  // The provider's own board field ("token", "board_name", ...) and its value;
  // the field is empty for providers that have none.
  std::string board_field;
  std::string board_value;
  json parameters;  // what the provider's URL parser gave
};

// Board key -> entry, in the order the scan visits them.
using BoardMap = std::vector<std::pair<std::string, BoardEntry>>;

using BoardUrlParser = std::function<std::optional<json>(const std::string& url)>;
using BoardKeyFunction = std::function<std::string(const json& parameters)>;
using BoardBuilder = std::function<BoardEntry(const std::string& company_id, const std::string& name,
                                              const std::string& url, const json& parameters)>;

// The non-excluded companies of this provider whose board URL the parser
// accepts, one per board key (the first in catalog order keeps a board claimed
// twice), shuffled uniformly; and the number of excluded companies of every
// provider. Catalog failures propagate.
std::pair<BoardMap, int> load_ats_boards(std::string_view ats_key, std::string_view provider_name,
                                         const BoardUrlParser& parse_url, const BoardKeyFunction& board_key,
                                         const BoardBuilder& build_board);

struct IngestionResult {
  std::optional<Job> job;
  bool existing = false;
  bool passed_filters = false;
  bool skipped_before_detail = false;
};

using DetailFetcher = std::function<json()>;
using JobNormalizer = std::function<Job(const json& detail)>;

inline constexpr const char* PROCESSED_STATUS_FILTERED = "filtered";
inline constexpr const char* PROCESSED_STATUS_QUARANTINED = "quarantined";
inline constexpr const char* PROCESSED_STATUS_PASSED = "passed";

// One listing through the pipeline. A stop request noticed here flushes the
// pending processed records and throws WorkerExit(0). Failures of the detail
// request, the mapping, the filters and storage pass to the caller; the
// listing is then not recorded and is tried again by the next scan.
IngestionResult ingest_listing(std::string_view source, std::string_view company_id, std::string_view source_listing_id,
                               const DetailFetcher& fetch_detail, const JobNormalizer& normalize,
                               const std::optional<std::string>& raw_title = std::nullopt);

// Whether the run's stop-request file (APP_SCAN_STOP_FILE) exists.
bool stop_requested();

// The on-hold category of a filter reason: title, job_type, salary, travel,
// workplace, country or other.
std::string_view rejection_category(std::string_view reason);

inline constexpr std::array<std::string_view, 7> REJECTION_CATEGORY_ORDER{"title",  "workplace", "job_type", "country",
                                                                          "salary", "travel",    "other"};

struct FilterSummary {
  std::int64_t evaluated = 0;
  std::int64_t passed = 0;
  std::int64_t filtered = 0;
  std::map<std::string, std::int64_t, std::less<>> categories;
  std::string source;  // source of the latest listing handed in
};

// A copy of this process's summary so far.
FilterSummary filter_summary();

// The summary's log lines; empty when nothing was evaluated or no source was noted.
std::vector<std::string> filter_summary_lines(const FilterSummary& summary);

// Writes the summary to the noted source's search log and clears it, so that
// the exit handler does not write it twice. Runs by itself at process exit
// (not after a kill from outside).
void write_filter_summary();

// Forgets the processed-listing cache and the summary (tests, benchmarks).
void reset_ingestion_state();

}  // namespace bw
