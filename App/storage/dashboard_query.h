// The dashboard's database work: the headline counts, the filtered, sorted
// and paged job list, the on-hold labels and the on-hold summary. The SQL is
// built from fixed pieces chosen by the validated state; the search text is
// only ever a bound parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json_text.h"
#include "storage/database.h"
#include "storage/records.h"

namespace bw {

inline constexpr int DASHBOARD_PER_PAGE = 25;

// Which list, in which order, which page: validated by the dashboard's view
// state before it reaches a query.
struct DashboardState {
  std::string filter = "active";
  std::string sort = "score";
  std::string direction = "desc";
  json sort_by_filter = json::object();
  std::string found_direction = "desc";
  std::string search;
  long long page = 1;
  bool operator==(const DashboardState&) const = default;
};

// "(<each closed decision quoted>)", for SQL's IN.
const std::string& closed_decisions_sql();

struct DashboardCounts {
  std::int64_t total_jobs = 0;
  std::int64_t evaluated_jobs = 0;
  std::int64_t strong_fits = 0;
  std::int64_t reviews = 0;
  std::int64_t failed = 0;
  std::int64_t applied = 0;
  std::int64_t saved = 0;
  std::int64_t passed = 0;
  std::int64_t undecided = 0;
  std::int64_t active_jobs = 0;
  std::int64_t quarantine_jobs = 0;
  std::int64_t to_decide_jobs = 0;  // not on hold and no decision
  bool operator==(const DashboardCounts&) const = default;
};

// One aggregate over evaluations, then the number of jobs.
extern const char* const DASHBOARD_EVALUATION_COUNTS_SQL;
extern const char* const DASHBOARD_JOB_COUNT_SQL;
DashboardCounts load_dashboard_counts(UnitOfWork& uow);
// The same counts, read in a unit of work of their own and kept until any
// connection commits to the database; for the dashboard and the status poll.
DashboardCounts cached_dashboard_counts();

// SQL over "jobs j LEFT JOIN evaluations e": the filter's condition, with the
// search condition (parameter 1) when with_search.
std::string dashboard_where(const std::string& filter, bool with_search);
// ORDER BY keys (without the words) for the state's filter and sort; not for
// the reason sort of held jobs.
std::string dashboard_order_by(const DashboardState& state);
// Whether the state sorts held jobs by their reason label in memory.
bool uses_reason_sort(const DashboardState& state);

// A search's matching jobs are counted exactly up to this many; beyond it
// the page says only that there are more.
inline constexpr std::int64_t DASHBOARD_SEARCH_COUNT_CAP = 1000;
// A search whose trigram candidates are at most this many sorts them; a
// commoner one walks the list's own order and stops after the page.
inline constexpr std::int64_t DASHBOARD_TRIGRAM_CANDIDATES = 2000;

// How a search finds its jobs: from the candidates of the trigram index
// (tested again with LIKE, so the results are LIKE's), or by walking the
// list's own order with LIKE as a filter.
struct SearchPlan {
  bool ids_by_trigram = false;
  bool count_by_trigram = false;
  bool operator==(const SearchPlan&) const = default;
};

// Whether the trigram index can answer the search: three characters or
// more, none of them a LIKE wildcard.
bool trigram_searchable(const std::string& search);
// The search as one phrase of the trigram index (any column, any case).
std::string trigram_phrase(const std::string& search);
// The plan by the search's selectivity; the walk when the index is missing.
SearchPlan choose_search_plan(UnitOfWork& uow, const DashboardState& state);

// The statements of one list request, as run (for tests and measurements).
// Parameters: ?1 the LIKE pattern (with search), then the limit and the
// offset (?2 and ?3 with search, ?1 and ?2 without); ?4 the trigram phrase
// in statements that read the trigram index.
struct DashboardSql {
  // One column: matching jobs. With search it counts at most the limit (?2).
  std::string count;
  std::string ids;  // ids in list order
  // The open and to-decide lists by score or the open list by decision
  // (with a walking search too): their scored or decided jobs come first,
  // and a page wholly among them is read with leading_ids instead.
  // leading_count counts them up to its limit (?1, ?2 with search).
  std::string leading_count;
  std::string leading_ids;
  // The held list by reason: the matching jobs per stored reason (every
  // held job's when the search walks: it counts category by category).
  std::string reason_groups;
};
// Whether the list reads its matching evaluations first and then their jobs.
bool reads_evaluations_first(const DashboardState& state);
DashboardSql dashboard_sql(const DashboardState& state, SearchPlan plan = {});
// "%<search>%": % and _ in the text keep their LIKE meaning.
std::string dashboard_search_pattern(const std::string& search);

struct DashboardRow {
  Job job;
  std::optional<Evaluation> evaluation;
  std::optional<std::string> on_hold_label;  // quarantine list only
};

struct DashboardPage {
  std::vector<DashboardRow> rows;
  std::int64_t total_matching_jobs = 0;
  std::int64_t total_pages = 1;
  std::int64_t page = 1;  // corrected to total_pages when beyond it
  // A search counted only to its limit: there are more than
  // total_matching_jobs, and more pages than total_pages.
  bool total_is_lower_bound = false;
};

// known_total: the number of matching jobs when the caller has it already
// (the open list without search is the headline count active_jobs). plan:
// chosen by the search's selectivity unless given.
DashboardPage load_dashboard_page(UnitOfWork& uow, const DashboardState& state,
                                  std::optional<std::int64_t> known_total = std::nullopt,
                                  std::optional<SearchPlan> plan = std::nullopt);

// The reason category of a held job's stored reasons, or nothing when they
// are not a non-empty JSON array whose first element is non-blank text.
std::optional<std::string> on_hold_reason_label(const std::optional<std::string>& hard_filter_reason);

// The held list by reason: its matching jobs per stored reason text, and
// the reasons whose jobs fill a page, category by category in the list's
// order (each slice: skip that many of its jobs in Found order, take that
// many).
struct ReasonGroup {
  std::optional<std::string> reason;
  std::int64_t jobs = 0;
};
struct ReasonSlice {
  std::vector<std::optional<std::string>> reasons;
  std::int64_t skip = 0;
  std::int64_t take = 0;
};
std::vector<ReasonSlice> reason_page_slices(const std::vector<ReasonGroup>& groups, const std::string& direction,
                                            std::int64_t offset, std::int64_t per_page);
// The statement reading one slice: its reasons bound from ?5 on (LIKE
// pattern, limit, offset and phrase as in DashboardSql). Unordered, it
// counts the slice's jobs up to the limit instead.
std::string reason_slice_sql(const DashboardState& state, SearchPlan plan, const ReasonSlice& slice,
                             bool ordered = true);

struct ReasonSortItem {
  std::int64_t job_id = 0;
  std::optional<std::string> label;
};
// Stable sort by the case-folded label ("Other" for none); ties keep their
// order in both directions.
void sort_by_reason_label(std::vector<ReasonSortItem>& items, const std::string& direction);

struct OnHoldItem {
  std::optional<std::string> hard_filter_reason;
  std::optional<int> travel_percent;
};
// The summary JSON of held jobs given newest first.
ordered_json summarize_on_hold_items(const std::vector<OnHoldItem>& items);
// The same over jobs counted per reason and travel figure.
struct OnHoldTally {
  std::optional<std::string> hard_filter_reason;
  std::optional<int> travel_percent;
  std::int64_t count = 0;
};
ordered_json summarize_on_hold_tallies(const std::vector<OnHoldTally>& tallies);
ordered_json summarize_on_hold_reasons(UnitOfWork& uow);

// The travel bucket label of a percentage ("1–25% travel" ...).
std::string travel_bucket(int travel_percent);

// Jobs and their evaluations by id, in the order given (missing ids dropped).
std::vector<DashboardRow> load_rows_by_id(UnitOfWork& uow, const std::vector<std::int64_t>& ids);

}  // namespace bw
