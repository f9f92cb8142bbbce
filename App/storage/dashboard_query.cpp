#include "storage/dashboard_query.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

#include "ai/evaluator.h"
#include "filters/filters.h"
#include "foundation/text.h"
#include "storage/persistence.h"
#include "storage/schema.h"

namespace bw {

const std::string& closed_decisions_sql() {
  static const std::string list = [] {
    std::vector<std::string> quoted;
    for (const auto& decision : CLOSED_DECISIONS) quoted.push_back("'" + decision + "'");
    return "(" + join(quoted, ", ") + ")";
  }();
  return list;
}

namespace {

const std::string& not_closed() {
  static const std::string condition =
      "(e.user_decision IS NULL OR e.user_decision NOT IN " + closed_decisions_sql() + ")";
  return condition;
}

constexpr const char* SEARCH_CONDITION = "(j.title LIKE ?1 OR j.company LIKE ?1 OR j.location LIKE ?1)";
constexpr const char* FROM_JOINED = " FROM jobs j LEFT JOIN evaluations e ON e.job_id = j.id";
// A list by a match level holds a large share of the jobs: sorted by a job
// column, it walks that column's index and looks up each job's evaluation,
// stopping at the page, instead of sorting all its evaluations.
constexpr const char* FROM_JOBS_THEN_EVALUATIONS =
    " FROM jobs j CROSS JOIN evaluations e INDEXED BY ix_evaluations_by_job ON e.job_id = j.id";
// Lists other than the open one hold evaluated jobs only, so the join is an
// inner one; CROSS JOIN keeps SQLite reading the (few) matching evaluations
// first and looking up their jobs, instead of testing every job. A job is
// looked up in its list columns by id, not in its row, whose Found time lies
// behind the description.
constexpr const char* JOIN_JOBS = " CROSS JOIN jobs j INDEXED BY ix_jobs_list_by_id ON j.id = e.job_id";
const std::string FROM_EVALUATIONS = std::string(" FROM evaluations e") + JOIN_JOBS;
// A selective search starts from its trigram candidates and looks each up.
constexpr const char* FROM_CANDIDATES =
    " FROM jobs_search CROSS JOIN jobs j INDEXED BY ix_jobs_list_by_id ON j.id = jobs_search.rowid";
constexpr const char* MATCHES_CANDIDATES = "jobs_search MATCH ?4 AND ";

bool jobs_first_list(const std::string& filter) { return filter == "active" || filter == "to_decide"; }
// The lists of one AI match level, each a large share of the jobs.
bool match_level_list(const std::string& filter) {
  return filter == "strong" || filter == "review" || filter == "fail";
}

std::string capped(const std::string& from_where, const char* limit) {
  return "SELECT COUNT(*) FROM (SELECT 1" + from_where + " LIMIT " + limit + ")";
}

std::string prefixed(const char* columns, const char* alias) {
  std::vector<std::string> out;
  for (const auto& column : split(columns, ',')) out.push_back(std::string(alias) + "." + trim(column));
  return join(out, ", ");
}

std::string upper(const std::string& direction) { return direction == "asc" ? "ASC" : "DESC"; }

std::int64_t count_of(UnitOfWork& uow, const std::string& sql) {
  SQLite::Statement& query = uow.statement(sql);
  query.executeStep();
  const std::int64_t value = query.getColumn(0).getInt64();
  query.reset();
  return value;
}

const std::vector<std::string> TRAVEL_BUCKETS = {"1\u201325% travel", "26\u201350% travel", "51\u201375% travel",
                                                 "76%+ travel"};

std::size_t travel_bucket_rank(const std::string& reason) {
  const auto it = std::find(TRAVEL_BUCKETS.begin(), TRAVEL_BUCKETS.end(), reason);
  return static_cast<std::size_t>(it - TRAVEL_BUCKETS.begin());
}

// The trimmed first reason when the stored text is a non-empty JSON array
// whose first element is non-blank text.
std::optional<std::string> first_reason(const std::optional<std::string>& hard_filter_reason) {
  if (!hard_filter_reason) return std::nullopt;
  const json value = json::parse(*hard_filter_reason, nullptr, false);
  if (value.is_discarded() || !value.is_array() || value.empty() || !value.front().is_string()) return std::nullopt;
  std::string reason = trim_unicode(value.front().get<std::string>());
  if (reason.empty()) return std::nullopt;
  return reason;
}

}  // namespace

// One pass over evaluations gives every count but the number of jobs: the
// evaluations grouped by state, recommendation and decision (a handful of
// groups, read in order from ix_evaluations_list) and summed here. Every
// evaluation belongs to a job (the foreign key is enforced), so a job is open
// and active unless its evaluation says otherwise; scanning the jobs
// themselves would read every description.
const char* const DASHBOARD_EVALUATION_COUNTS_SQL =
    "SELECT state, ai_recommendation, user_decision, COUNT(*), COUNT(score) FROM evaluations "
    "GROUP BY state, ai_recommendation, user_decision";

const char* const DASHBOARD_JOB_COUNT_SQL = "SELECT COUNT(*) FROM jobs";

DashboardCounts load_dashboard_counts(UnitOfWork& uow) {
  DashboardCounts counts;
  std::int64_t not_open = 0;
  std::int64_t decided_or_held = 0;
  SQLite::Statement& query = uow.statement(DASHBOARD_EVALUATION_COUNTS_SQL);
  while (query.executeStep()) {
    const auto state = optional_text(query.getColumn(0));
    const auto recommendation = optional_text(query.getColumn(1));
    const auto decision = optional_text(query.getColumn(2));
    const std::int64_t rows = query.getColumn(3).getInt64();
    const std::int64_t scored = query.getColumn(4).getInt64();
    const bool closed = decision && CLOSED_DECISIONS.contains(*decision);
    counts.evaluated_jobs += scored;
    if (!closed && recommendation == AI_RECOMMENDATION_STRONG_FIT) counts.strong_fits += rows;
    if (!closed && recommendation == AI_RECOMMENDATION_REVIEW) counts.reviews += rows;
    if (!closed && recommendation == AI_RECOMMENDATION_FAIL) counts.failed += rows;
    if (decision == DECISION_APPLY) counts.applied += rows;
    if (decision == DECISION_SAVE) counts.saved += rows;
    if (closed) counts.passed += rows;
    if (!decision && (recommendation == AI_RECOMMENDATION_STRONG_FIT || recommendation == AI_RECOMMENDATION_REVIEW))
      counts.undecided += scored;
    if (!(state == "active" && !closed)) not_open += rows;
    if (state == "quarantine" && !closed) counts.quarantine_jobs += rows;
    if (state != "active" || decision) decided_or_held += rows;
  }
  query.reset();
  counts.total_jobs = count_of(uow, DASHBOARD_JOB_COUNT_SQL);
  counts.active_jobs = counts.total_jobs - not_open;
  counts.to_decide_jobs = counts.total_jobs - decided_or_held;
  return counts;
}

DashboardCounts cached_dashboard_counts() {
  struct Cache {
    std::mutex mutex;
    std::optional<DatabaseVersion> version;
    DashboardCounts counts;
  };
  static auto* cache = new Cache();
  // Read before the counts' own unit of work begins: a commit in between
  // changes the version again, so counts newer than their version are
  // merely read once more.
  const auto version = database_version();
  if (version) {
    std::lock_guard lock(cache->mutex);
    if (cache->version == version) return cache->counts;
  }
  const DashboardCounts counts = with_unit_of_work([](UnitOfWork& uow) { return load_dashboard_counts(uow); });
  if (version) {
    std::lock_guard lock(cache->mutex);
    cache->version = version;
    cache->counts = counts;
  }
  return counts;
}

std::string dashboard_where(const std::string& filter, bool with_search) {
  std::string condition;
  if (filter == "strong" || filter == "review" || filter == "fail") {
    const char* recommendation = filter == "strong"   ? AI_RECOMMENDATION_STRONG_FIT
                                 : filter == "review" ? AI_RECOMMENDATION_REVIEW
                                                      : AI_RECOMMENDATION_FAIL;
    condition = "e.state = 'active' AND " + not_closed() + " AND e.ai_recommendation = '" + recommendation + "'";
  } else if (filter == "apply") {
    condition = std::string("e.user_decision = '") + DECISION_APPLY + "'";
  } else if (filter == "save") {
    condition = std::string("e.user_decision = '") + DECISION_SAVE + "'";
  } else if (filter == "pass") {
    condition = "e.user_decision IN " + closed_decisions_sql();
  } else if (filter == "quarantine") {
    condition = "e.state = 'quarantine' AND e.user_decision IS NULL";
  } else if (filter == "to_decide") {
    condition = "(e.id IS NULL OR (e.state = 'active' AND e.user_decision IS NULL))";
  } else {
    condition = "(e.id IS NULL OR e.state = 'active') AND " + not_closed();
  }
  if (with_search) condition += std::string(" AND ") + SEARCH_CONDITION;
  return condition;
}

bool uses_reason_sort(const DashboardState& state) {
  return state.filter == "quarantine" && state.sort == "on_hold_reason";
}

std::string dashboard_order_by(const DashboardState& state) {
  const std::string dir = upper(state.direction);
  // The row id last, in the Found direction, so equal keys page the same way every time.
  const std::string found =
      "j.discovered_at " + upper(state.found_direction) + ", j.id " + upper(state.found_direction);
  const std::string then_score = found + ", e.score IS NULL, e.score DESC";
  if (state.sort == "salary") return "j.salary_min IS NULL, j.salary_min " + dir + ", " + then_score;
  if (state.sort == "company") return "j.company " + dir + ", " + then_score;
  if (state.sort == "title") return "j.title " + dir + ", " + then_score;
  if (state.sort == "location") {
    return "(j.location IS NULL OR j.location = ''), j.location " + dir + ", " + then_score;
  }
  if (state.sort == "decision") {
    // Nothing there is decided: without the constant keys the Found index gives the order.
    if (state.filter == "to_decide") return then_score;
    return "e.user_decision IS NULL, e.user_decision " + dir + ", " + then_score;
  }
  // Descending already puts missing scores last; without the extra key an
  // index on the score can give the order.
  if (state.direction == "desc") return "e.score DESC, " + found;
  return "e.score IS NULL, e.score " + dir + ", " + found;
}

bool walks_a_job_column(const DashboardState& state) {
  const bool job_column =
      state.sort == "title" || state.sort == "company" || state.sort == "location" || state.sort == "salary";
  return match_level_list(state.filter) && job_column && state.search.empty();
}

bool reads_evaluations_first(const DashboardState& state) {
  if (jobs_first_list(state.filter)) return false;
  if (match_level_list(state.filter)) return !state.search.empty();
  return true;
}

bool trigram_searchable(const std::string& search) {
  if (search.find_first_of("%_") != std::string::npos) return false;
  std::size_t characters = 0;
  for (const unsigned char byte : search) characters += (byte & 0xC0) != 0x80;
  return characters >= 3;
}

std::string trigram_phrase(const std::string& search) {
  std::string phrase = "\"";
  for (const char c : search) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
  return phrase + "\"";
}

SearchPlan choose_search_plan(UnitOfWork& uow, const DashboardState& state) {
  if (state.search.empty() || !trigram_searchable(state.search)) return {};
  // Set-up and the check create the index; a database not yet checked has none.
  static const std::string ready_sql = [] {
    const SearchIndexSchema& index = job_search_index();
    std::string names = "'" + index.table + "'";
    for (const auto& trigger : index.triggers) names += ", '" + trigger.name + "'";
    return "SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")";
  }();
  if (count_of(uow, ready_sql) != static_cast<std::int64_t>(job_search_index().triggers.size() + 1)) return {};
  SQLite::Statement& candidates =
      uow.statement("SELECT COUNT(*) FROM (SELECT 1 FROM jobs_search WHERE jobs_search MATCH ?1 LIMIT ?2)");
  std::int64_t found = 0;
  try {
    candidates.bind(1, trigram_phrase(state.search));
    candidates.bind(2, static_cast<int64_t>(DASHBOARD_TRIGRAM_CANDIDATES + 1));
    candidates.executeStep();
    found = candidates.getColumn(0).getInt64();
    candidates.reset();
  } catch (const SQLite::Exception&) {
    // Text the index's query parser refuses: LIKE alone still answers it.
    candidates.tryReset();
    return {};
  }
  if (found <= DASHBOARD_TRIGRAM_CANDIDATES) return {true, true};
  // A common word: the page walks the list's order. The count stops at its
  // limit sooner over the candidates when most jobs are in the list; the
  // other lists' own evaluations are fewer.
  return {false, jobs_first_list(state.filter)};
}

namespace {

struct ListSources {
  std::string plain;       // FROM ... WHERE ... over the list's own tables
  std::string candidates;  // the same over the trigram candidates
};

ListSources list_sources(const DashboardState& state) {
  const std::string where = dashboard_where(state.filter, !state.search.empty());
  const bool evaluations_first = reads_evaluations_first(state);
  const std::string from = walks_a_job_column(state) ? std::string(FROM_JOBS_THEN_EVALUATIONS)
                           : evaluations_first       ? FROM_EVALUATIONS
                                                     : std::string(FROM_JOINED);
  const std::string from_candidates =
      std::string(FROM_CANDIDATES) + (evaluations_first ? " CROSS JOIN evaluations e ON e.job_id = j.id"
                                                        : " LEFT JOIN evaluations e ON e.job_id = j.id");
  return {from + " WHERE " + where, from_candidates + " WHERE " + MATCHES_CANDIDATES + where};
}

std::string found_then_score(const DashboardState& state) {
  const std::string found = upper(state.found_direction);
  return "j.discovered_at " + found + ", j.id " + found + ", e.score IS NULL, e.score DESC";
}

}  // namespace

DashboardSql dashboard_sql(const DashboardState& state, SearchPlan plan) {
  const bool with_search = !state.search.empty();
  if (!with_search) plan = {};
  const std::string where = dashboard_where(state.filter, with_search);
  const bool evaluations_first = reads_evaluations_first(state);
  const std::string from = evaluations_first ? FROM_EVALUATIONS : std::string(FROM_JOINED);
  const ListSources sources = list_sources(state);
  const std::string& candidates_where = sources.candidates;
  const std::string ids_from_where = plan.ids_by_trigram ? candidates_where : sources.plain;
  DashboardSql sql;
  if (with_search) {
    sql.count = capped(plan.count_by_trigram ? candidates_where : from + " WHERE " + where, "?2");
  } else if (!jobs_first_list(state.filter)) {
    // Without search the other filters test the evaluation alone, and every
    // evaluation belongs to a job: counting the narrow evaluation index is
    // enough, with no look-up of each job.
    sql.count = "SELECT COUNT(*) FROM evaluations e WHERE " + where;
  } else {
    sql.count = "SELECT COUNT(*)" + from + " WHERE " + where;
  }
  if (uses_reason_sort(state)) {
    // The held evaluations in the order of their reason index, which holds
    // every column read of them.
    const std::string held = " FROM evaluations e INDEXED BY ix_evaluations_held_reason";
    sql.reason_groups = "SELECT e.hard_filter_reason, COUNT(*)" + held + " WHERE " +
                        dashboard_where(state.filter, false) + " GROUP BY e.hard_filter_reason";
    // For the few jobs of a selective search, or should a page's reasons be
    // too many to bind: every matching held job, Found order then score,
    // labelled and sorted in memory.
    sql.ids = "SELECT j.id, e.hard_filter_reason" + ids_from_where + " ORDER BY " + found_then_score(state);
    return sql;
  }
  const std::string first = with_search ? "?2" : "?1";
  const std::string second = with_search ? "?3" : "?2";
  sql.ids = "SELECT j.id" + ids_from_where + " ORDER BY " + dashboard_order_by(state) + " LIMIT " + first + " OFFSET " +
            second;
  const bool by_score = state.sort != "salary" && state.sort != "company" && state.sort != "title" &&
                        state.sort != "location" && state.sort != "decision";
  // A list by match level by ascending score: its missing scores come
  // first in the score index but last on the page.
  const bool match_level_by_score_ascending = match_level_list(state.filter) && by_score && !with_search &&
                                              dashboard_order_by(state).starts_with("e.score IS NULL, ");
  if ((!jobs_first_list(state.filter) && !match_level_by_score_ascending) || plan.ids_by_trigram) return sql;
  // The open list by score begins with its scored jobs, by decision with
  // its decided ones (the to-decide list and the lists by match level by
  // score likewise); a page among them is read from those evaluations
  // instead of sorting every job.
  std::string leading;
  std::string evaluations = " FROM evaluations e";
  // Missing scores sort last in both directions.
  if (by_score) leading = "e.score IS NOT NULL";
  if (state.sort == "decision" && state.filter == "active") {
    // The decided jobs are few; left alone SQLite walks every active one.
    leading = "e.user_decision IS NOT NULL";
    evaluations += " INDEXED BY ix_evaluations_decision";
  }
  if (leading.empty()) return sql;
  std::string order = dashboard_order_by(state);
  // Every leading job has a score, so the missing-last key is constant
  // there; without it the score index gives the order.
  const std::string missing_last = "e.score IS NULL, ";
  if (by_score && order.starts_with(missing_last)) order = order.substr(missing_last.size());
  if (match_level_by_score_ascending) {
    leading = dashboard_where(state.filter, false) + " AND " + leading;
  } else {
    const std::string open = state.filter == "to_decide" ? "e.user_decision IS NULL" : not_closed();
    leading = "e.state = 'active' AND " + open + " AND " + leading;
  }
  if (with_search) {
    sql.leading_count = capped(evaluations + JOIN_JOBS + " WHERE " + leading + " AND " + SEARCH_CONDITION, "?2");
    leading += std::string(" AND ") + SEARCH_CONDITION;
  } else {
    sql.leading_count = capped(evaluations + " WHERE " + leading, "?1");
  }
  sql.leading_ids = "SELECT j.id" + evaluations + JOIN_JOBS + " WHERE " + leading + " ORDER BY " + order + " LIMIT " +
                    first + " OFFSET " + second;
  return sql;
}

std::vector<ReasonSlice> reason_page_slices(const std::vector<ReasonGroup>& groups, const std::string& direction,
                                            std::int64_t offset, std::int64_t per_page) {
  // The sort key of the in-memory order: the case-folded label, "Other" for none.
  std::map<std::string, std::pair<ReasonSlice, std::int64_t>> by_key;
  for (const auto& group : groups) {
    auto& [slice, jobs] = by_key[casefold(on_hold_reason_label(group.reason).value_or("Other"))];
    slice.reasons.push_back(group.reason);
    jobs += group.jobs;
  }
  std::vector<std::pair<ReasonSlice, std::int64_t>> ordered;
  for (auto& [key, entry] : by_key) ordered.push_back(std::move(entry));
  if (direction == "desc") std::reverse(ordered.begin(), ordered.end());
  std::vector<ReasonSlice> slices;
  std::int64_t position = 0;
  const std::int64_t end = offset + per_page;
  for (auto& [slice, jobs] : ordered) {
    if (position >= end) break;
    const std::int64_t first = std::max(position, offset);
    const std::int64_t last = std::min(position + jobs, end);
    if (first < last) {
      slice.skip = first - position;
      slice.take = last - first;
      slices.push_back(std::move(slice));
    }
    position += jobs;
  }
  return slices;
}

std::string reason_slice_sql(const DashboardState& state, SearchPlan plan, const ReasonSlice& slice, bool ordered) {
  const ListSources sources = list_sources(state);
  std::vector<std::string> alternatives;
  std::string listed;
  int parameter = 5;
  for (const auto& reason : slice.reasons) {
    if (reason) listed += (listed.empty() ? "?" : ", ?") + std::to_string(parameter++);
  }
  if (!listed.empty()) alternatives.push_back("e.hard_filter_reason IN (" + listed + ")");
  if (std::any_of(slice.reasons.begin(), slice.reasons.end(), [](const auto& r) { return !r; })) {
    alternatives.push_back("e.hard_filter_reason IS NULL");
  }
  if (alternatives.empty()) alternatives.push_back("0");
  const bool with_search = !state.search.empty();
  const std::string from_where = (with_search && plan.ids_by_trigram ? sources.candidates : sources.plain) + " AND (" +
                                 join(alternatives, " OR ") + ")";
  const std::string limit = with_search ? "?2" : "?1";
  if (!ordered) return capped(from_where, limit.c_str());
  return "SELECT j.id" + from_where + " ORDER BY " + found_then_score(state) + " LIMIT " + limit + " OFFSET " +
         (with_search ? "?3" : "?2");
}

std::string dashboard_search_pattern(const std::string& search) { return "%" + search + "%"; }

std::optional<std::string> on_hold_reason_label(const std::optional<std::string>& hard_filter_reason) {
  const auto reason = first_reason(hard_filter_reason);
  if (!reason) return std::nullopt;
  return normalize_hard_filter_reason(*reason);
}

void sort_by_reason_label(std::vector<ReasonSortItem>& items, const std::string& direction) {
  std::vector<std::pair<std::string, ReasonSortItem>> keyed;
  keyed.reserve(items.size());
  for (auto& item : items) keyed.emplace_back(casefold(item.label.value_or("Other")), std::move(item));
  const bool descending = direction == "desc";
  std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
    return descending ? b.first < a.first : a.first < b.first;
  });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

std::vector<DashboardRow> load_rows_by_id(UnitOfWork& uow, const std::vector<std::int64_t>& ids) {
  std::vector<DashboardRow> rows;
  if (ids.empty()) return rows;
  static const std::string columns = prefixed(JOB_COLUMNS, "j") + ", " + prefixed(EVALUATION_COLUMNS, "e");
  static const int job_column_count = static_cast<int>(split(JOB_COLUMNS, ',').size());
  std::string placeholders;
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i ? ", ?" : "?";
  SQLite::Statement query(uow.db(), "SELECT " + columns + FROM_JOINED + " WHERE j.id IN (" + placeholders + ")");
  for (std::size_t i = 0; i < ids.size(); ++i) query.bind(static_cast<int>(i + 1), static_cast<int64_t>(ids[i]));
  std::unordered_map<std::int64_t, DashboardRow> by_id;
  while (query.executeStep()) {
    DashboardRow row;
    row.job = read_job(query);
    if (!query.getColumn(job_column_count).isNull()) row.evaluation = read_evaluation(query, job_column_count);
    by_id.emplace(*row.job.id, std::move(row));
  }
  for (const auto id : ids) {
    auto it = by_id.find(id);
    if (it != by_id.end()) rows.push_back(std::move(it->second));
  }
  return rows;
}

DashboardPage load_dashboard_page(UnitOfWork& uow, const DashboardState& state, std::optional<std::int64_t> known_total,
                                  std::optional<SearchPlan> chosen) {
  const bool with_search = !state.search.empty();
  const SearchPlan plan = with_search ? (chosen ? *chosen : choose_search_plan(uow, state)) : SearchPlan{};
  const DashboardSql sql = dashboard_sql(state, plan);
  const std::string pattern = dashboard_search_pattern(state.search);
  const std::string phrase = with_search ? trigram_phrase(state.search) : std::string();
  auto bind_search = [&](SQLite::Statement& query, bool by_trigram) {
    if (with_search) query.bind(1, pattern);
    if (by_trigram) query.bind(4, phrase);
  };
  DashboardPage page;

  std::vector<std::int64_t> ids;
  if (uses_reason_sort(state)) {
    const std::int64_t wanted = std::max<long long>(1, state.page);
    std::vector<ReasonGroup> groups;
    std::size_t bound_reasons = 0;
    if (!plan.ids_by_trigram) {
      SQLite::Statement& grouped = uow.statement(sql.reason_groups);
      while (grouped.executeStep()) {
        groups.push_back({optional_text(grouped.getColumn(0)), grouped.getColumn(1).getInt64()});
        page.total_matching_jobs += groups.back().jobs;
        bound_reasons += groups.back().reason ? 1 : 0;
      }
      grouped.reset();
    }
    // Far below SQLite's limit on bound values.
    constexpr std::size_t MAX_BOUND_REASONS = 900;
    // A selective search has few jobs, and a page's reasons must fit in one
    // statement: otherwise all matching jobs, labelled and sorted in memory.
    const bool in_memory = plan.ids_by_trigram || bound_reasons > MAX_BOUND_REASONS;
    std::int64_t limit = 0;
    if (!in_memory && with_search) {
      // Category by category in the list's order, each counted only as far
      // as the page and the capped total need.
      limit = std::max<std::int64_t>(DASHBOARD_SEARCH_COUNT_CAP + 1, wanted * DASHBOARD_PER_PAGE + 1);
      std::vector<ReasonGroup> matched;
      std::int64_t counted = 0;
      for (const auto& category : reason_page_slices(groups, state.direction, 0, page.total_matching_jobs)) {
        if (counted >= limit) break;
        SQLite::Statement count(uow.db(), reason_slice_sql(state, plan, category, false));
        count.bind(1, pattern);
        count.bind(2, static_cast<int64_t>(limit - counted));
        int index = 5;
        for (const auto& reason : category.reasons) {
          if (reason) count.bind(index++, *reason);
        }
        count.executeStep();
        const std::int64_t jobs = count.getColumn(0).getInt64();
        // The category's count rides on its first reason.
        for (std::size_t i = 0; i < category.reasons.size(); ++i)
          matched.push_back({category.reasons[i], i ? 0 : jobs});
        counted += jobs;
      }
      groups = std::move(matched);
      page.total_matching_jobs = counted;
    }
    std::vector<ReasonSortItem> items;
    if (in_memory) {
      SQLite::Statement& query = uow.statement(sql.ids);
      bind_search(query, plan.ids_by_trigram);
      while (query.executeStep()) {
        items.push_back({query.getColumn(0).getInt64(), on_hold_reason_label(optional_text(query.getColumn(1)))});
      }
      query.reset();
      page.total_matching_jobs = static_cast<std::int64_t>(items.size());
    }
    page.total_pages =
        std::max<std::int64_t>(1, (page.total_matching_jobs + DASHBOARD_PER_PAGE - 1) / DASHBOARD_PER_PAGE);
    page.total_is_lower_bound = limit > 0 && page.total_matching_jobs >= limit;
    page.page = page.total_is_lower_bound ? wanted : std::min<std::int64_t>(state.page, page.total_pages);
    const std::int64_t offset = (page.page - 1) * DASHBOARD_PER_PAGE;
    if (!in_memory) {
      for (const auto& slice : reason_page_slices(groups, state.direction, offset, DASHBOARD_PER_PAGE)) {
        SQLite::Statement query(uow.db(), reason_slice_sql(state, plan, slice));
        bind_search(query, false);
        query.bind(with_search ? 2 : 1, static_cast<int64_t>(slice.take));
        query.bind(with_search ? 3 : 2, static_cast<int64_t>(slice.skip));
        int index = 5;
        for (const auto& reason : slice.reasons) {
          if (reason) query.bind(index++, *reason);
        }
        while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
      }
    } else {
      sort_by_reason_label(items, state.direction);
      for (std::size_t i = static_cast<std::size_t>(offset); i < items.size() && ids.size() < DASHBOARD_PER_PAGE; ++i) {
        ids.push_back(items[i].job_id);
      }
    }
  } else {
    const std::int64_t wanted = std::max<long long>(1, state.page);
    std::int64_t limit = 0;  // a search counts only this far
    if (known_total) {
      page.total_matching_jobs = *known_total;
    } else {
      SQLite::Statement& count = uow.statement(sql.count);
      bind_search(count, plan.count_by_trigram);
      if (with_search) {
        // Far enough to know the page and whether another follows it.
        limit = std::max<std::int64_t>(DASHBOARD_SEARCH_COUNT_CAP + 1, wanted * DASHBOARD_PER_PAGE + 1);
        count.bind(2, static_cast<int64_t>(limit));
      }
      count.executeStep();
      page.total_matching_jobs = count.getColumn(0).getInt64();
      count.reset();
    }
    page.total_pages =
        std::max<std::int64_t>(1, (page.total_matching_jobs + DASHBOARD_PER_PAGE - 1) / DASHBOARD_PER_PAGE);
    page.total_is_lower_bound = limit > 0 && page.total_matching_jobs >= limit;
    page.page = page.total_is_lower_bound ? wanted : std::min<std::int64_t>(state.page, page.total_pages);
    const std::int64_t offset = (page.page - 1) * DASHBOARD_PER_PAGE;
    bool among_leading = false;
    if (!sql.leading_ids.empty()) {
      SQLite::Statement& leading = uow.statement(sql.leading_count);
      if (with_search) leading.bind(1, pattern);
      leading.bind(with_search ? 2 : 1, static_cast<int64_t>(offset + DASHBOARD_PER_PAGE));
      leading.executeStep();
      among_leading = leading.getColumn(0).getInt64() >= offset + DASHBOARD_PER_PAGE;
      leading.reset();
    }
    SQLite::Statement& query = uow.statement(among_leading ? sql.leading_ids : sql.ids);
    bind_search(query, !among_leading && plan.ids_by_trigram);
    int index = with_search ? 2 : 1;
    query.bind(index++, DASHBOARD_PER_PAGE);
    query.bind(index, static_cast<int64_t>(offset));
    while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
    query.reset();
  }

  page.rows = load_rows_by_id(uow, ids);
  if (state.filter == "quarantine") {
    for (auto& row : page.rows) {
      if (row.evaluation) row.on_hold_label = on_hold_reason_label(row.evaluation->hard_filter_reason);
    }
  }
  return page;
}

std::string travel_bucket(int travel_percent) {
  if (travel_percent <= 25) return TRAVEL_BUCKETS[0];
  if (travel_percent <= 50) return TRAVEL_BUCKETS[1];
  if (travel_percent <= 75) return TRAVEL_BUCKETS[2];
  return TRAVEL_BUCKETS[3];
}

namespace {

struct ReasonTally {
  std::string reason;
  std::int64_t count = 0;
};

struct CategoryTally {
  std::string name;
  std::int64_t count = 0;
  std::vector<ReasonTally> subreasons;
};

// Case-folded text first; the raw text only breaks ties between spellings.
bool folded_less(const std::string& a, const std::string& b) {
  const std::string fa = casefold(a), fb = casefold(b);
  return fa != fb ? fa < fb : a < b;
}

}  // namespace

ordered_json summarize_on_hold_items(const std::vector<OnHoldItem>& items) {
  std::vector<OnHoldTally> tallies;
  tallies.reserve(items.size());
  for (const auto& item : items) tallies.push_back({item.hard_filter_reason, item.travel_percent, 1});
  return summarize_on_hold_tallies(tallies);
}

ordered_json summarize_on_hold_tallies(const std::vector<OnHoldTally>& tallies) {
  std::vector<CategoryTally> categories;
  std::int64_t total = 0;
  for (const auto& tally : tallies) {
    const auto reason = first_reason(tally.hard_filter_reason);
    if (!reason || tally.count <= 0) continue;
    const std::string category = normalize_hard_filter_reason(*reason);
    const std::string subreason =
        category == "Travel" && tally.travel_percent ? travel_bucket(*tally.travel_percent) : *reason;
    auto cat =
        std::find_if(categories.begin(), categories.end(), [&](const CategoryTally& c) { return c.name == category; });
    if (cat == categories.end()) cat = categories.insert(categories.end(), CategoryTally{category, 0, {}});
    cat->count += tally.count;
    auto sub = std::find_if(cat->subreasons.begin(), cat->subreasons.end(),
                            [&](const ReasonTally& r) { return r.reason == subreason; });
    if (sub == cat->subreasons.end()) sub = cat->subreasons.insert(cat->subreasons.end(), ReasonTally{subreason, 0});
    sub->count += tally.count;
    total += tally.count;
  }
  std::sort(categories.begin(), categories.end(), [](const CategoryTally& a, const CategoryTally& b) {
    if (a.count != b.count) return a.count > b.count;
    return folded_less(a.name, b.name);
  });
  ordered_json summary;
  summary["total_jobs"] = total;
  summary["categories"] = ordered_json::array();
  for (auto& category : categories) {
    auto& subs = category.subreasons;
    if (category.name == "Travel") {
      std::sort(subs.begin(), subs.end(), [](const ReasonTally& a, const ReasonTally& b) {
        const auto ra = travel_bucket_rank(a.reason), rb = travel_bucket_rank(b.reason);
        if (ra != rb) return ra < rb;
        return folded_less(a.reason, b.reason);
      });
    } else {
      std::sort(subs.begin(), subs.end(), [](const ReasonTally& a, const ReasonTally& b) {
        if (a.count != b.count) return a.count > b.count;
        return folded_less(a.reason, b.reason);
      });
    }
    ordered_json entry;
    entry["category"] = category.name;
    entry["count"] = category.count;
    entry["percentage"] = std::round(static_cast<double>(category.count) * 1000.0 / static_cast<double>(total)) / 10.0;
    entry["subreasons"] = ordered_json::array();
    for (const auto& sub : subs) entry["subreasons"].push_back({{"reason", sub.reason}, {"count", sub.count}});
    summary["categories"].push_back(std::move(entry));
  }
  return summary;
}

ordered_json summarize_on_hold_reasons(UnitOfWork& uow) {
  // Counted per stored reason text over the held-reason index, so each text
  // is labelled once however many jobs share it; only travel reasons read
  // the jobs, grouped by their travel figure.
  std::vector<OnHoldTally> tallies;
  std::vector<std::string> travel_reasons;
  SQLite::Statement& held = uow.statement(
      "SELECT e.hard_filter_reason, COUNT(*) FROM evaluations e INDEXED BY ix_evaluations_held_reason "
      "WHERE e.state = 'quarantine' AND e.user_decision IS NULL GROUP BY e.hard_filter_reason");
  while (held.executeStep()) {
    OnHoldTally tally{optional_text(held.getColumn(0)), std::nullopt, held.getColumn(1).getInt64()};
    const auto reason = first_reason(tally.hard_filter_reason);
    if (reason && normalize_hard_filter_reason(*reason) == "Travel") {
      travel_reasons.push_back(*tally.hard_filter_reason);
      continue;
    }
    tallies.push_back(std::move(tally));
  }
  held.reset();
  SQLite::Statement& travel = uow.statement(
      "SELECT j.travel_percent, COUNT(*) FROM evaluations e INDEXED BY ix_evaluations_held_reason "
      "JOIN jobs j ON j.id = e.job_id "
      "WHERE e.hard_filter_reason = ? AND e.state = 'quarantine' AND e.user_decision IS NULL "
      "GROUP BY j.travel_percent");
  for (const auto& reason : travel_reasons) {
    travel.reset();
    travel.bind(1, reason);
    while (travel.executeStep()) {
      tallies.push_back({reason, optional_int(travel.getColumn(0)), travel.getColumn(1).getInt64()});
    }
  }
  travel.reset();
  return summarize_on_hold_tallies(tallies);
}

}  // namespace bw
