/*
 * Learns preference patterns from the user's past decisions and keeps them as one JSON document in
 * the database. get_or_update_learned_preferences counts the decisions, then either reports that
 * there are too few, returns the stored document, or reads the history, has the AI analyse it,
 * validates the answer and saves it. The prompt numbers the decisions by their position in the
 * history, and validation resolves the answer's ids by the same position, so both must get the
 * same list in the same order. Each database step opens its own unit of work, and none stays open
 * during the AI call.
 */
#include "ai/learned_preferences.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "ai/evaluator.h"
#include "ai/preference_prompt.h"
#include "ai/prompt_text.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "storage/database.h"
#include "storage/records.h"

namespace bw {

namespace {

const std::string RULE(70, '=');

// Reads a whole number from an integer, a float or a text: 12.9 gives 12 and " 25 " is trimmed
// before parsing. Other kinds of value, booleans included, give nothing, and the callers choose
// between an error and a default.
std::optional<long long> whole_number(const ordered_json& value) {
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The bound lies just under 2^53, up to which a double holds each whole number exactly. It
    // also keeps the cast below within range, since casting NaN, infinity or a too large value is
    // undefined.
    if (!std::isfinite(number) || std::fabs(number) > 9e15) return std::nullopt;
    return static_cast<long long>(std::trunc(number));
  }
  if (value.is_string()) return parse_int_strict(trim(value.get<std::string>()));
  return std::nullopt;
}

// Gives null when the profile, the section or the key is absent or the section is not an object,
// so whole_number treats all these cases as unreadable.
ordered_json setting(const ordered_json& profile, const char* section, const char* key) {
  if (!profile.is_object()) return nullptr;
  const auto outer = profile.find(section);
  if (outer == profile.end() || !outer->is_object()) return nullptr;
  const auto inner = outer->find(key);
  return inner == outer->end() ? ordered_json() : *inner;
}

// An unreadable limit is an error here, unlike the minimum below, which has a default.
std::int64_t max_history_setting(const ordered_json& profile) {
  const auto value = whole_number(setting(profile, "limits", "learning_max_decisions"));
  if (!value) throw UserError("The configured maximum preference-learning history is invalid.", ErrorKind::internal);
  // The floor of 1 matters because the value becomes a SQL LIMIT, and SQLite takes a negative
  // LIMIT as no limit at all.
  return std::max<long long>(1, *value);
}

// With a floor of 1, a configured 0 still needs one decision, so an empty history is never sent
// for analysis.
std::int64_t min_decisions_setting(const ordered_json& profile) {
  const auto value = whole_number(setting(profile, "preferences", "learning_min_decisions"));
  if (!value) return DEFAULT_LEARNING_MIN_DECISIONS;
  return std::max<long long>(1, *value);
}

// A stored JSON list column as a list of text: anything unreadable is empty.
ordered_json stored_list(const std::optional<std::string>& text) {
  ordered_json items = ordered_json::array();
  if (!text) return items;
  // The false argument turns off parse exceptions: bad text yields a discarded value, which the
  // next line turns into an empty list.
  const ordered_json parsed = ordered_json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return items;
  for (const auto& item : parsed) {
    if (item.is_null()) continue;
    // Other kinds of item are turned into text, for example true into True, so the list holds
    // nothing but strings.
    items.push_back(item.is_string() ? item.get<std::string>() : python_repr(item));
  }
  return items;
}

// An absent column becomes JSON null rather than a left-out key, so history items all have the
// same members.
ordered_json nullable_text(const std::optional<std::string>& value) { return value ? ordered_json(*value) : nullptr; }
template <typename Number>
ordered_json nullable_number(const std::optional<Number>& value) {
  return value ? ordered_json(*value) : nullptr;
}

// The ids start at 1 because they are positions in the history, not database keys. The schema
// cannot express the upper bound or that counts match the ids, so pattern_holds checks those.
ordered_json pattern_schema() {
  const ordered_json id_list = {{"type", "array"}, {"items", {{"type", "integer"}, {"minimum", 1}}}};
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"pattern", {{"type", "string"}}},
        {"rationale", {{"type", "string"}}},
        {"supporting_apply_count", {{"type", "integer"}, {"minimum", 0}}},
        {"supporting_pass_count", {{"type", "integer"}, {"minimum", 0}}},
        {"supporting_decision_ids", id_list},
        {"contradicting_decision_ids", id_list},
        {"confidence", {{"type", "string"}, {"enum", ordered_json::array({"LOW", "MEDIUM", "HIGH"})}}}}},
      {"required", ordered_json::array({"pattern", "rationale", "supporting_apply_count", "supporting_pass_count",
                                        "supporting_decision_ids", "contradicting_decision_ids", "confidence"})},
  };
}

ordered_json make_schema() {
  const ordered_json patterns = {{"type", "array"}, {"items", pattern_schema()}};
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"positive_patterns", patterns}, {"negative_patterns", patterns}, {"summary", {{"type", "string"}}}}},
      {"required", ordered_json::array({"positive_patterns", "negative_patterns", "summary"})},
  };
}

// A missing list counts as empty. A null is returned as it is and then fails the caller's list
// check.
ordered_json id_list_or_empty(const ordered_json& pattern, const char* key) {
  const auto found = pattern.find(key);
  return found == pattern.end() ? ordered_json::array() : *found;
}

// Compares each pair once. JSON equality ignores the number type, so 3 and 3.0 count as the same
// id.
bool has_duplicates(const ordered_json& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      if (ids[i] == ids[j]) return true;
    }
  }
  return false;
}

// Accepts integers from 1 to n. With an empty history no id is valid, though an empty id list
// still passes.
bool valid_ids(const ordered_json& ids, std::size_t n) {
  for (const auto& id : ids) {
    if (!id.is_number_integer() || id.is_boolean()) return false;
    const long long value = id.get<long long>();
    if (value < 1 || value > static_cast<long long>(n)) return false;
  }
  return true;
}

// A float with the exact value is accepted, so 2.0 matches 2. A missing count or one given as text
// does not.
bool count_matches(const ordered_json& pattern, const char* key, long long expected) {
  const auto found = pattern.find(key);
  if (found == pattern.end() || found->is_boolean()) return false;
  if (found->is_number_integer()) return found->get<long long>() == expected;
  if (found->is_number_float()) return found->get<double>() == static_cast<double>(expected);
  return false;
}

// Checks a pattern's claims against the decisions themselves instead of taking the model's word.
// Both id lists must be valid, free of repeats and without a shared id, and the stated counts must
// equal those recounted here. If the supporting ids point to two positive decisions and one
// negative, supporting_apply_count must be 2 and supporting_pass_count 1.
bool pattern_holds(const ordered_json& pattern, const std::vector<ordered_json>& history) {
  if (!pattern.is_object()) return false;
  const ordered_json supporting = id_list_or_empty(pattern, "supporting_decision_ids");
  const ordered_json contradicting = id_list_or_empty(pattern, "contradicting_decision_ids");
  if (!supporting.is_array() || !contradicting.is_array()) return false;
  if (has_duplicates(supporting) || has_duplicates(contradicting)) return false;
  if (!valid_ids(supporting, history.size()) || !valid_ids(contradicting, history.size())) return false;
  for (const auto& id : supporting) {
    if (std::find(contradicting.begin(), contradicting.end(), id) != contradicting.end()) return false;
  }
  long long positive = 0, passes = 0;
  for (const auto& id : supporting) {
    // The id is a 1-based position, so id 1 reads history[0]. The vector access is unchecked and
    // relies on valid_ids having passed first.
    const std::string decision = string_or_empty(history[id.get<std::size_t>() - 1].value("decision", ordered_json()));
    if (POSITIVE_DECISIONS.contains(decision)) ++positive;
    if (NEGATIVE_DECISIONS.contains(decision)) ++passes;
  }
  if (!count_matches(pattern, "supporting_apply_count", positive)) return false;
  if (!count_matches(pattern, "supporting_pass_count", passes)) return false;
  // Two supporting ids are not enough if one decision is in neither set: one positive and one such
  // decision total 1, and the pattern is dropped.
  return supporting.size() >= 2 && positive + passes >= 2;
}

// The target roles only add context, so a failure to load them is logged and the analysis goes on
// with an empty list. Errors of the AI call itself pass through to the caller.
ordered_json analyse(const std::vector<ordered_json>& history, const JsonGenerator& generate) {
  ordered_json target_roles = ordered_json::array();
  try {
    const ordered_json profile = load_profile();
    const auto roles = profile.find("target_roles");
    if (roles != profile.end() && roles->is_array()) target_roles = *roles;
  } catch (const std::exception& error) {
    get_logger(LogChannel::EVALUATION).exception("Could not read the target roles for preference learning", error);
  }
  const std::string prompt = build_preference_analysis_prompt(history, target_roles);
  return generate ? generate(prompt, learned_preferences_schema(), "learned_preferences")
                  : generate_json(prompt, learned_preferences_schema(), "learned_preferences");
}

}  // namespace

// The first set that contains the word decides. A word in none of them still gets a signal,
// unknown, so the history item stays complete.
std::string decision_signal(const std::string& decision) {
  if (POSITIVE_DECISIONS.contains(decision)) return "positive";
  if (WEAK_POSITIVE_DECISIONS.contains(decision)) return "weak_positive";
  if (NEGATIVE_DECISIONS.contains(decision)) return "negative";
  return "unknown";
}

// An absent row, unreadable JSON and a document that is not an object all give an empty result.
// get_or_update_learned_preferences then acts as if nothing had been learned yet. The text is
// parsed after the unit of work has ended.
std::optional<ordered_json> load_learned_preferences() {
  const auto text = with_unit_of_work([](UnitOfWork& uow) -> std::optional<std::string> {
    SQLite::Statement query(uow.db(), "SELECT preferences_json FROM learned_preferences WHERE id = 1");
    if (!query.executeStep()) return std::nullopt;
    return optional_text(query.getColumn(0));
  });
  if (!text) return std::nullopt;
  ordered_json document = ordered_json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

// Removes the single stored document; with no row it does nothing. The refresh test compares only
// decision counts, so deleting the row is what brings a new analysis when decisions changed but
// their number did not.
void invalidate_learned_preferences() {
  with_unit_of_work(UnitOfWork::Mode::WRITE,
                    [](UnitOfWork& uow) { uow.db().exec("DELETE FROM learned_preferences WHERE id = 1"); });
}

void save_learned_preferences(const ordered_json& document) {
  with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) {
    // The document always lives in the row with id 1, so saving replaces the former one instead of
    // adding rows.
    SQLite::Statement upsert(uow.db(),
                             "INSERT INTO learned_preferences (id, preferences_json) VALUES (1, ?) "
                             "ON CONFLICT (id) DO UPDATE SET preferences_json = excluded.preferences_json");
    upsert.bind(1, dump_one_line(document));
    upsert.exec();
  });
}

std::vector<ordered_json> get_decision_history(std::optional<std::int64_t> max_decisions) {
  return with_unit_of_work([&](UnitOfWork& uow) {
    // The columns are read below by their place in this list, so adding or moving one means
    // renumbering the getColumn calls. The order follows the evaluation id, not the time of the
    // decision.
    std::string sql =
        "SELECT e.user_decision, e.decided_at, e.score, e.ai_recommendation, e.ai_fit_reasons, e.ai_concerns, "
        "e.ai_hard_constraint_violations, j.title, j.company, j.location, j.salary_min, j.salary_max, "
        "j.travel_percent, j.workplace_type FROM evaluations e JOIN jobs j ON j.id = e.job_id "
        "WHERE e.user_decision IS NOT NULL ORDER BY e.id ";
    // A limit must keep the newest rows, so they are fetched newest first and turned round at the
    // end. With ids 1 to 5 and a limit of 3 the query gives 5, 4, 3 and the result is 3, 4, 5,
    // oldest first as in the unlimited case.
    sql += max_decisions ? "DESC LIMIT ?" : "ASC";
    SQLite::Statement query(uow.db(), sql);
    if (max_decisions) query.bind(1, static_cast<int64_t>(*max_decisions));
    std::vector<ordered_json> history;
    while (query.executeStep()) {
      const std::string decision = query.getColumn(0).getString();
      const auto decided_at = from_db_datetime(query.getColumn(1));
      ordered_json item = ordered_json::object();
      item["decision"] = decision;
      item["signal"] = decision_signal(decision);
      item["title"] = query.getColumn(7).getString();
      item["company"] = query.getColumn(8).getString();
      item["location"] = nullable_text(optional_text(query.getColumn(9)));
      item["salary_min"] = nullable_number(optional_int64(query.getColumn(10)));
      item["salary_max"] = nullable_number(optional_int64(query.getColumn(11)));
      item["travel_percent"] = nullable_number(optional_int(query.getColumn(12)));
      item["workplace_type"] = query.getColumn(13).getString();
      item["decided_at"] = decided_at ? ordered_json(format_utc_iso(*decided_at)) : ordered_json();
      item["ai_score"] = nullable_number(optional_int(query.getColumn(2)));
      item["ai_recommendation"] = nullable_text(optional_text(query.getColumn(3)));
      item["fit_reasons"] = stored_list(optional_text(query.getColumn(4)));
      item["concerns"] = stored_list(optional_text(query.getColumn(5)));
      item["hard_constraint_violations"] = stored_list(optional_text(query.getColumn(6)));
      history.push_back(std::move(item));
    }
    if (max_decisions) std::reverse(history.begin(), history.end());
    return history;
  });
}

std::int64_t get_decision_count() {
  return with_unit_of_work([](UnitOfWork& uow) {
    return uow.db().execAndGet("SELECT COUNT(*) FROM evaluations WHERE user_decision IS NOT NULL").getInt64();
  });
}

ordered_json get_decision_counts() {
  // The three keys are set up front, so each is present even at zero. Stored words are folded into
  // them by set membership, and a word in none of the sets is left out of these totals.
  ordered_json counts = {{DECISION_APPLY, 0}, {DECISION_SAVE, 0}, {DECISION_PASS, 0}};
  with_unit_of_work([&](UnitOfWork& uow) {
    SQLite::Statement query(uow.db(),
                            "SELECT user_decision, COUNT(*) FROM evaluations WHERE user_decision IS NOT NULL "
                            "GROUP BY user_decision");
    while (query.executeStep()) {
      const std::string decision = query.getColumn(0).getString();
      const std::int64_t count = query.getColumn(1).getInt64();
      if (POSITIVE_DECISIONS.contains(decision))
        counts[DECISION_APPLY] = counts[DECISION_APPLY].get<std::int64_t>() + count;
      if (WEAK_POSITIVE_DECISIONS.contains(decision))
        counts[DECISION_SAVE] = counts[DECISION_SAVE].get<std::int64_t>() + count;
      if (NEGATIVE_DECISIONS.contains(decision))
        counts[DECISION_PASS] = counts[DECISION_PASS].get<std::int64_t>() + count;
    }
  });
  return counts;
}

std::string build_preference_analysis_prompt(const std::vector<ordered_json>& history,
                                             const ordered_json& target_roles) {
  ordered_json examples = ordered_json::array();
  for (std::size_t i = 0; i < history.size(); ++i) {
    const ordered_json& item = history[i];
    auto member = [&](const char* key) { return item.value(key, ordered_json()); };
    ordered_json example = ordered_json::object();
    // The position plus one is the id the model must cite: rows with evaluation ids 12, 15 and 20
    // are shown as 1, 2 and 3. pattern_holds undoes this by subtracting one.
    example["decision_id"] = i + 1;
    example["decided_at"] = member("decided_at");
    example["decision"] = member("decision");
    example["signal"] = member("signal");
    ordered_json facts = ordered_json::object();
    for (const char* key :
         {"title", "company", "location", "salary_min", "salary_max", "travel_percent", "workplace_type"}) {
      facts[key] = member(key);
    }
    // Facts of the job and the earlier AI judgement go into separate objects, so the prompt keeps
    // what the posting says apart from what the AI made of it.
    example["job_facts"] = facts;
    ordered_json context = ordered_json::object();
    for (const char* key : {"ai_score", "ai_recommendation", "fit_reasons", "concerns", "hard_constraint_violations"}) {
      context[key] = member(key);
    }
    example["evaluation_context"] = context;
    examples.push_back(std::move(example));
  }
  return fill_prompt_template(PREFERENCE_ANALYSIS_TEMPLATE, {{"explicit_target_roles", prompt_json(target_roles)},
                                                             {"decision_history", prompt_json(examples)}});
}

const ordered_json& learned_preferences_schema() {
  static const ordered_json schema = make_schema();
  return schema;
}

// Keeps the patterns that pass pattern_holds, in their order, and drops the rest without an error.
// The result always has both lists and a summary.
ordered_json validate_learned_patterns(const ordered_json& learned, const std::vector<ordered_json>& history) {
  bool changed = false;
  ordered_json result = ordered_json::object();
  for (const char* key : {"positive_patterns", "negative_patterns"}) {
    ordered_json kept = ordered_json::array();
    const auto found = learned.is_object() ? learned.find(key) : learned.end();
    // A missing or null list is simply empty and does not count as a change. A value of another
    // kind does, since something the model gave is being discarded.
    if (learned.is_object() && found != learned.end() && !found->is_null()) {
      if (!found->is_array()) {
        changed = true;
      } else {
        for (const auto& pattern : *found) {
          if (pattern_holds(pattern, history)) {
            kept.push_back(pattern);
          } else {
            changed = true;
          }
        }
      }
    }
    result[key] = std::move(kept);
  }
  std::string summary;
  if (learned.is_object()) summary = string_or_empty(learned.value("summary", ordered_json()));
  // The model's summary may describe patterns that were just dropped, so any removal replaces it
  // with a fixed text, chosen by whether a pattern is left.
  if (changed) {
    const bool any = !result["positive_patterns"].empty() || !result["negative_patterns"].empty();
    summary = any ? VALIDATED_PATTERNS_SUMMARY : NO_LEARNED_PREFERENCES_SUMMARY;
  }
  result["summary"] = summary;
  return result;
}

ordered_json get_or_update_learned_preferences(bool force) { return get_or_update_learned_preferences(force, {}); }

ordered_json get_or_update_learned_preferences(bool force, const JsonGenerator& generate) {
  const ordered_json profile = load_profile();
  const std::int64_t max_decisions = max_history_setting(profile);
  const std::int64_t decision_count = get_decision_count();
  const ordered_json counts = get_decision_counts();
  const std::int64_t min_decisions = min_decisions_setting(profile);
  const std::optional<ordered_json> stored = load_learned_preferences();

  // This comes before the force test, so force cannot bring about an analysis with too few
  // decisions. The NOT_READY document is only returned, not saved, and a stored one stays in
  // place.
  if (decision_count < min_decisions) {
    ordered_json document = ordered_json::object();
    document["status"] = "NOT_READY";
    document["decision_count"] = decision_count;
    document["learning_min_decisions"] = min_decisions;
    document["decision_counts"] = counts;
    document["positive_patterns"] = ordered_json::array();
    document["negative_patterns"] = ordered_json::array();
    document["summary"] = NOT_ENOUGH_DECISIONS_SUMMARY;
    return document;
  }
  if (!force && stored) {
    const auto analyzed = stored->find("analyzed_decision_count");
    // A stored document without a usable count is treated as covering 0 decisions. Since the
    // minimum has already been reached, the difference is then large enough for a new analysis.
    std::int64_t analyzed_count = 0;
    if (analyzed != stored->end() && analyzed->is_number_integer()) analyzed_count = analyzed->get<std::int64_t>();
    if (analyzed != stored->end() && analyzed->is_number_integer() && analyzed_count == decision_count) return *stored;
    // A new analysis waits for a full minimum of further decisions. With a minimum of 10 and 20
    // analysed, 25 decisions return the stored document and 30 start a new run. A count that has
    // fallen gives a negative difference and also keeps the stored one.
    if (decision_count - analyzed_count < min_decisions) return *stored;
  }

  const std::vector<ordered_json> history = get_decision_history(max_decisions);
  // If the call throws, nothing has been written yet, so the earlier document survives.
  const ordered_json validated = validate_learned_patterns(analyse(history, generate), history);
  ordered_json document = ordered_json::object();
  document["status"] = "READY";
  document["decision_count"] = decision_count;
  // This is the total count, not the size of the history, which the maximum may cut. With 500
  // decisions and a maximum of 200, storing 200 would make 300 look new on the next run. It was
  // also read before the history, so a decision added meanwhile still counts as new later.
  document["analyzed_decision_count"] = decision_count;
  document["learning_min_decisions"] = min_decisions;
  document["decision_counts"] = counts;
  document["positive_patterns"] = validated["positive_patterns"];
  document["negative_patterns"] = validated["negative_patterns"];
  document["summary"] = validated["summary"];
  save_learned_preferences(document);
  return document;
}

// Without a configured provider it returns before logging anything. An exception from the learning
// step passes to the caller, and the completion lines are then not logged.
void run_learn_preferences_worker(const std::function<bool()>& ai_configured) {
  const bool configured = ai_configured ? ai_configured() : is_provider_configured(get_active_provider());
  if (!configured) return;
  Logger& log = get_logger(LogChannel::EVALUATION);
  log.info(RULE);
  log.info("PREFERENCE LEARNING");
  log.info(RULE);
  log.info("Preferences: starting");
  const ordered_json document = get_or_update_learned_preferences(false);
  log.info("Preferences: complete | status=" + string_or_empty(document.value("status", ordered_json())));
  log.info(RULE);
}

}  // namespace bw
