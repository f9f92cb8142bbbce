/*
 * Turns one job into a scored result with a single structured AI call. evaluate_job takes the
 * cached resume text and a freshly loaded profile, fills the prompt, sends it with the answer's
 * schema, checks the score and the three text lists, and maps the score to a recommendation under
 * that same profile. The resume cache is the one changing state kept between calls, and its mutex
 * lets parallel evaluations share it. Absent profile or job values become fallbacks or the word
 * None, while a bad score or list ends in an exception.
 */
#include "ai/evaluator.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "ai/evaluation_prompt.h"
#include "ai/prompt_text.h"
#include "ai/resume.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/profile.h"

namespace bw {

namespace {

// modified_ns and text mean something only while filled is true, and all three are read and
// written under mutex.
struct ResumeCache {
  std::mutex mutex;
  bool filled = false;
  long long modified_ns = 0;
  std::string text;
};

// A function-local static is built once, on first use, even when several threads arrive together.
ResumeCache& resume_cache() {
  static ResumeCache cache;
  return cache;
}

// The error_code overload reports a missing file as an empty result instead of throwing. The count
// is only compared for equality, so the file clock's epoch does not matter.
std::optional<long long> modification_time_ns(const std::filesystem::path& file) {
  std::error_code error;
  const auto stamp = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
}

// A JSON null counts as missing, and so does any lookup in something that is not an object. That
// lets calls be nested without checks between them, as threshold does.
ordered_json member_or(const ordered_json& object, const char* key, ordered_json fallback) {
  if (object.is_object()) {
    const auto found = object.find(key);
    if (found != object.end() && !found->is_null()) return *found;
  }
  return fallback;
}

std::string text_or_none(const std::optional<std::string>& value) { return value ? *value : "None"; }

template <typename Number>
std::string number_or_none(const std::optional<Number>& value) {
  return value ? std::to_string(*value) : "None";
}

// Only a JSON number is accepted: a threshold written as the text "85" gives the fallback.
double threshold(const ordered_json& profile, const char* key, double fallback) {
  const ordered_json thresholds = member_or(member_or(profile, "evaluation", ordered_json::object()),
                                            "recommendation_thresholds", ordered_json::object());
  const ordered_json value = member_or(thresholds, key, ordered_json());
  if (value.is_number() && !value.is_boolean()) return value.get<double>();
  return fallback;
}

// A missing or non-list member throws, so an incomplete answer is never taken for an empty list.
// Items that are not text are kept as one-line JSON.
std::vector<std::string> answer_list(const ordered_json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end()) throw std::runtime_error(std::string("AI response is missing '") + key + "'.");
  if (!found->is_array()) throw std::runtime_error(std::string("AI response member '") + key + "' is not a list.");
  std::vector<std::string> items;
  for (const auto& item : *found) items.push_back(item.is_string() ? item.get<std::string>() : dump_one_line(item));
  return items;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "'";
}

// Shared by role_alignment and the requirements, so both are graded on the same scale.
ordered_json evidence_enum() { return ordered_json::array({"demonstrated", "partial", "unknown", "mismatch"}); }

// A brace list made up of pairs that start with a string becomes a JSON object, hence the double
// braces: {{"type", "string"}} is an object, {"type", "string"} a list of two texts. In each
// object here all properties are also required and extras are barred, so a new property must be
// added to both places. ordered_json keeps members as written instead of sorting them.
ordered_json make_schema() {
  ordered_json string_list = {{"type", "array"}, {"items", {{"type", "string"}}}};
  ordered_json role_alignment = {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"evidence", {{"type", "string"}, {"enum", evidence_enum()}}}, {"explanation", {{"type", "string"}}}}},
      {"required", ordered_json::array({"evidence", "explanation"})},
  };
  ordered_json requirement = {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"requirement", {{"type", "string"}}},
        {"importance", {{"type", "string"}, {"enum", ordered_json::array({"core", "important", "preferred"})}}},
        {"evidence", {{"type", "string"}, {"enum", evidence_enum()}}},
        {"explanation", {{"type", "string"}}}}},
      {"required", ordered_json::array({"requirement", "importance", "evidence", "explanation"})},
  };
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"score", {{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}},
        {"role_alignment", role_alignment},
        {"requirements", {{"type", "array"}, {"minItems", 5}, {"maxItems", 12}, {"items", requirement}}},
        {"fit_reasons", string_list},
        {"concerns", string_list},
        {"unknowns", string_list}}},
      {"required",
       ordered_json::array({"score", "role_alignment", "requirements", "fit_reasons", "concerns", "unknowns"})},
  };
}

}  // namespace

const ordered_json& job_evaluation_schema() {
  static const ordered_json schema = make_schema();
  return schema;
}

// Recurses through lists and objects: {"a": [null, true]} becomes {'a': [None, True]}. Numbers
// keep their JSON text, so 100.0 stays distinct from 100 in a message about a rejected score.
std::string python_repr(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return "None";
    case ordered_json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case ordered_json::value_t::string:
      return quoted(value.get<std::string>());
    case ordered_json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + python_repr(value[i]);
      return out + "]";
    }
    case ordered_json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        out += (first ? "" : ", ") + quoted(it.key()) + ": " + python_repr(it.value());
        first = false;
      }
      return out + "}";
    }
    default:
      return value.dump();
  }
}

std::string build_job_evaluation_prompt(const Job& job, const ordered_json& profile,
                                        const ordered_json& learned_preferences, std::optional<int> prior_score,
                                        const std::string& resume_text) {
  // Just these three profile sections go into the candidate part. A missing section is sent as an
  // empty object or list, so the prompt keeps its shape.
  ordered_json candidate = ordered_json::object();
  candidate["candidate_location"] = member_or(profile, "candidate_location", ordered_json::object());
  candidate["target_roles"] = member_or(profile, "target_roles", ordered_json::array());
  candidate["hard_constraints"] = member_or(profile, "hard_constraints", ordered_json::object());
  const ordered_json learned = learned_preferences.is_null() ? ordered_json::object() : learned_preferences;
  return fill_prompt_template(JOB_EVALUATION_TEMPLATE, {
                                                           {"candidate_profile", prompt_json(candidate)},
                                                           {"learned_preferences", prompt_json(learned)},
                                                           {"previous_score", number_or_none(prior_score)},
                                                           {"resume_text", resume_text},
                                                           {"title", job.title},
                                                           {"company", job.company},
                                                           {"location", text_or_none(job.location)},
                                                           {"salary_min", number_or_none(job.salary_min)},
                                                           {"salary_max", number_or_none(job.salary_max)},
                                                           {"travel_percent", number_or_none(job.travel_percent)},
                                                           {"workplace_type", job.workplace_type},
                                                           {"description", text_or_none(job.description)},
                                                       });
}

// The higher threshold is tested first and both are inclusive: with the defaults 85 and 70, a
// score of 85 is STRONG FIT, 84 and 70 are REVIEW, and 69 is FAIL.
std::string recommendation_for_score(int score, const ordered_json& profile) {
  if (score >= threshold(profile, "strong_fit", DEFAULT_STRONG_FIT_THRESHOLD)) return AI_RECOMMENDATION_STRONG_FIT;
  if (score >= threshold(profile, "review", DEFAULT_REVIEW_THRESHOLD)) return AI_RECOMMENDATION_REVIEW;
  return AI_RECOMMENDATION_FAIL;
}

std::string cached_resume_text() {
  ResumeCache& cache = resume_cache();
  // Held through the read as well, so threads that find the text stale wait for one load rather
  // than each starting their own.
  std::lock_guard lock(cache.mutex);
  const auto modified = modification_time_ns(paths().RESUME_TEXT_FILE);
  // Without a readable time there is nothing to compare later, so the cache is emptied and
  // load_resume_text decides the outcome on each call.
  if (!modified) {
    cache.filled = false;
    cache.text.clear();
    return load_resume_text();
  }
  // The time was taken before the text is read. If the file changes in between, the stored time is
  // the older one and the next call loads again. If the load throws, the time is not updated
  // either, so the next call retries.
  if (!cache.filled || cache.modified_ns != *modified) {
    cache.text = load_resume_text();
    cache.modified_ns = *modified;
    cache.filled = true;
  }
  return cache.text;
}

void reset_resume_cache_for_tests() {
  ResumeCache& cache = resume_cache();
  std::lock_guard lock(cache.mutex);
  cache.filled = false;
  cache.text.clear();
}

// An empty generator makes the other overload call generate_json.
EvaluationResult evaluate_job(const Job& job, const std::optional<ordered_json>& learned_preferences,
                              std::optional<int> prior_score) {
  return evaluate_job(job, learned_preferences, prior_score, JsonGenerator());
}

EvaluationResult evaluate_job(const Job& job, const std::optional<ordered_json>& learned_preferences,
                              std::optional<int> prior_score, const JsonGenerator& generate) {
  const std::string resume_text = cached_resume_text();
  // Loaded once and used for both the prompt and the thresholds, so an edit to the profile during
  // the AI call cannot mix two versions in one result.
  const ordered_json profile = load_profile();
  const std::string prompt = build_job_evaluation_prompt(
      job, profile, learned_preferences.value_or(ordered_json::object()), prior_score, resume_text);
  const ordered_json answer = generate ? generate(prompt, job_evaluation_schema(), "job_evaluation")
                                       : generate_json(prompt, job_evaluation_schema(), "job_evaluation");
  if (!answer.is_object()) throw std::runtime_error("AI response is not a JSON object.");

  const auto found = answer.find("score");
  // A missing score becomes null, which fails the next check and appears as None in the message.
  const ordered_json score = found == answer.end() ? ordered_json() : *found;
  // The answer is checked here even though the schema states the same limits. A float is refused
  // even when whole, so 85.0 is invalid while 85 passes.
  const bool whole = score.is_number_integer() && !score.is_boolean();
  if (!whole || score.get<long long>() < 0 || score.get<long long>() > 100) {
    throw UserError("AI returned an invalid score: " + python_repr(score), ErrorKind::internal);
  }

  EvaluationResult result;
  result.score = score.get<int>();
  result.recommendation = recommendation_for_score(result.score, profile);
  result.fit_reasons = answer_list(answer, "fit_reasons");
  result.concerns = answer_list(answer, "concerns");
  result.unknowns = answer_list(answer, "unknowns");
  return result;
}

}  // namespace bw
