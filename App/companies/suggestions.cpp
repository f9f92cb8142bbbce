/*
 * Suggests companies the user keeps passing on, from pass counters in the database and the company
 * catalog. record_company_pass raises a company's counter, and load_company_suggestions lists
 * those whose counter has reached the threshold from the profile. Dismissing a suggestion stores
 * the counter's current value, so the company returns once a further threshold's worth of passes
 * has built up. The counters decide who is listed, while the figures shown are counted afresh from
 * the job evaluations.
 */
#include "companies/suggestions.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "ats/registry.h"
#include "companies/catalog.h"
#include "foundation/json_text.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "storage/database.h"
#include "storage/records.h"

namespace bw {

namespace {

struct PassRow {
  std::string company_id;
  std::int64_t pass_count = 0;
  std::int64_t last_dismissed = 0;
};

// The decisions counted as passes, as a JSON array bound to one parameter.
std::string negative_decisions_json() {
  // Passing the list as one JSON parameter, unpacked by json_each, keeps the SQL text the same
  // however many decisions it holds.
  ordered_json list = ordered_json::array();
  for (const auto& decision : NEGATIVE_DECISIONS) list.push_back(decision);
  return list.dump();
}

}  // namespace

int load_company_suggestion_threshold() { return company_suggestion_threshold(load_profile()); }

// A missing or non-numeric setting gives the default, while a numeric one is truncated and
// clamped: 4.9 becomes 4, and a value below the minimum becomes the minimum.
int company_suggestion_threshold(const ordered_json& profile) {
  const ordered_json* value = nullptr;
  if (const auto prefs = profile.find("preferences"); prefs != profile.end() && prefs->is_object()) {
    if (const auto it = prefs->find("company_suggestion_threshold"); it != prefs->end()) value = &*it;
  }
  if (!value || !value->is_number()) return DEFAULT_COMPANY_SUGGESTION_THRESHOLD;
  double number = value->get<double>();
  if (!std::isfinite(number)) return DEFAULT_COMPANY_SUGGESTION_THRESHOLD;
  number = std::trunc(number);
  if (number < MIN_COMPANY_SUGGESTION_THRESHOLD) return MIN_COMPANY_SUGGESTION_THRESHOLD;
  // The upper clamp has to come before the cast, because converting a double outside the range of
  // int is undefined behaviour.
  if (number > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(number);
}

void record_company_pass(const std::string& company_id) {
  const std::string id = trim_unicode(company_id);
  if (id.empty()) return;
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    // One statement, so two processes recording at once both count.
    SQLite::Statement& upsert = uow.statement(
        "INSERT INTO company_passes (company_id, pass_count) VALUES (?, 1) "
        "ON CONFLICT (company_id) DO UPDATE SET pass_count = pass_count + 1");
    upsert.bind(1, id);
    upsert.exec();
  });
}

std::vector<CompanySuggestion> load_company_suggestions() { return load_company_suggestions(load_profile()); }

std::vector<CompanySuggestion> load_company_suggestions(const ordered_json& profile) {
  // Held until the function returns: by_id stores pointers into this list, and the shared pointer
  // keeps them valid even if the cache is replaced meanwhile.
  const auto companies = load_companies();
  const int threshold = company_suggestion_threshold(profile);

  std::unordered_map<std::string, const CompanyRecord*> by_id;
  by_id.reserve(companies->size());
  for (const auto& record : *companies) by_id.emplace(company_text(record, "id"), &record);

  return with_unit_of_work([&](UnitOfWork& uow) {
    std::vector<PassRow> pending;
    ordered_json pending_ids = ordered_json::array();
    SQLite::Statement& rows = uow.statement(
        "SELECT company_id, pass_count, COALESCE(last_dismissed_pass_count, 0) FROM company_passes "
        "ORDER BY pass_count DESC, company_id ASC");
    while (rows.executeStep()) {
      PassRow row{rows.getColumn(0).getString(), rows.getColumn(1).getInt64(), rows.getColumn(2).getInt64()};
      const auto found = by_id.find(row.company_id);
      // Counters outlive catalog changes, so a row may name a company that is no longer listed.
      if (found == by_id.end()) continue;
      const auto excluded = found->second->find("excluded");
      if (excluded != found->second->end() && json_truth(*excluded)) continue;
      // Passes are measured from the last dismissal, with 0 when there was none. Dismissed at 5
      // with a threshold of 3, a company is skipped at 7 and listed again at 8.
      if (row.pass_count < row.last_dismissed + threshold) continue;
      if (trim_unicode(company_text(*found->second, "name")).empty()) continue;
      // The id is copied before the next line moves the row away.
      pending_ids.push_back(row.company_id);
      pending.push_back(std::move(row));
    }
    rows.reset();

    std::vector<CompanySuggestion> suggestions;
    if (pending.empty()) return suggestions;

    std::unordered_map<std::string, std::pair<int, int>> figures;
    // Counts decided evaluations per company, and how many of them were negative. With six
    // evaluations, one undecided and four negative, the figures are 4 and 5.
    SQLite::Statement& counts = uow.statement(
        "SELECT j.company_id, "
        "SUM(CASE WHEN e.user_decision IN (SELECT value FROM json_each(?1)) THEN 1 ELSE 0 END), "
        "COUNT(*) "
        "FROM jobs j JOIN evaluations e ON e.job_id = j.id "
        "WHERE e.user_decision IS NOT NULL AND j.company_id IN (SELECT value FROM json_each(?2)) "
        "GROUP BY j.company_id");
    counts.bind(1, negative_decisions_json());
    counts.bind(2, pending_ids.dump());
    while (counts.executeStep()) {
      figures[counts.getColumn(0).getString()] = {counts.getColumn(1).getInt(), counts.getColumn(2).getInt()};
    }
    counts.reset();

    suggestions.reserve(pending.size());
    // Following pending keeps the order of the first query, highest counter first and then by id,
    // which the hash map of figures does not have.
    for (const auto& row : pending) {
      CompanySuggestion suggestion;
      suggestion.company_id = row.company_id;
      suggestion.company = trim_unicode(company_text(*by_id.at(row.company_id), "name"));
      // A company without decided evaluations is still suggested and keeps the default figures.
      if (const auto it = figures.find(row.company_id); it != figures.end()) {
        suggestion.pass_count = it->second.first;
        suggestion.decision_count = it->second.second;
      }
      suggestions.push_back(std::move(suggestion));
    }
    return suggestions;
  });
}

void dismiss_company_suggestion(const std::string& company_id) {
  const std::string id = trim_unicode(company_id);
  if (id.empty()) return;
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    // The count is copied inside the statement, so it is the value current at that moment and not
    // one read earlier. An id without a counter changes nothing.
    SQLite::Statement& update =
        uow.statement("UPDATE company_passes SET last_dismissed_pass_count = pass_count WHERE company_id = ?");
    update.bind(1, id);
    update.exec();
  });
}

}  // namespace bw
