// Preference learning: the recent decision history goes to the AI, which
// names repeated positive and negative patterns; the patterns are checked
// against the real history and kept as the learned-preference document that
// every evaluation sends along.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_provider.h"
#include "foundation/json_text.h"

namespace bw {

inline constexpr int DEFAULT_LEARNING_MIN_DECISIONS = 5;
inline constexpr const char* NOT_ENOUGH_DECISIONS_SUMMARY =
    "Not enough decisions to identify reliable preference patterns.";
inline constexpr const char* VALIDATED_PATTERNS_SUMMARY =
    "Repeated decision patterns were identified from validated historical evidence.";
inline constexpr const char* NO_LEARNED_PREFERENCES_SUMMARY = "No strong learned preferences are available yet.";

// "positive", "weak_positive", "negative" or "unknown".
std::string decision_signal(const std::string& decision);

// The current document: the stored one, a fresh analysis when enough new
// decisions arrived (or when forced), or a NOT_READY answer below the minimum.
ordered_json get_or_update_learned_preferences(bool force = false);
ordered_json get_or_update_learned_preferences(bool force, const JsonGenerator& generate);

// The stored document; nothing when the row is missing or not a JSON object.
std::optional<ordered_json> load_learned_preferences();
// Deletes the stored document (a changed decision makes it stale).
void invalidate_learned_preferences();
// Creates or replaces the stored document (one line).
void save_learned_preferences(const ordered_json& document);

// Decided evaluations with their jobs, oldest first; with a maximum, the most
// recent that many.
std::vector<ordered_json> get_decision_history(std::optional<std::int64_t> max_decisions);
std::int64_t get_decision_count();
// {"APPLY": n, "SAVE": n, "PASS": n}
ordered_json get_decision_counts();

// The analysis prompt and its schema.
std::string build_preference_analysis_prompt(const std::vector<ordered_json>& history,
                                             const ordered_json& target_roles);
const ordered_json& learned_preferences_schema();

// Drops every pattern the history does not bear out; the summary becomes a
// fixed sentence when anything was dropped.
ordered_json validate_learned_patterns(const ordered_json& learned, const std::vector<ordered_json>& history);

// The worker learn_preferences. ai_configured empty: the active provider's state.
void run_learn_preferences_worker(const std::function<bool()>& ai_configured = {});

}  // namespace bw
