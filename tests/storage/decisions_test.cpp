// The decision vocabulary and its one transition rule.
#include <gtest/gtest.h>

#include "storage/records.h"

namespace bw {
namespace {

// Checks the rule that turns a requested decision into the stored one, the sets that group
// decisions, and the text form of evaluation states. The rule and its table are tested side by
// side: a pair absent from the table stores the request unchanged, while APPLY followed by PASS
// becomes APPLY_PASS. No database is involved.
TEST(Decisions, RequestedDecisionBecomesStoredDecision) {
  struct Case {
    std::optional<std::string> previous;
    std::string requested;
    std::string stored;
  };
  const std::vector<Case> cases{
      {"APPLY", "PASS", "APPLY_PASS"}, {"APPLY_PASS", "PASS", "APPLY_PASS"}, {"APPLY_PASS", "APPLY", "APPLY"},
      {"SAVE", "PASS", "PASS"},        {std::nullopt, "PASS", "PASS"},       {"PASS", "APPLY", "APPLY"},
      {"APPLY", "SAVE", "SAVE"},       {"APPLY", "APPLY", "APPLY"},          {std::nullopt, "SAVE", "SAVE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous.value_or("none") + " -> " + c.requested);
    EXPECT_EQ(resolve_user_decision(c.previous, c.requested), c.stored);
    // The table of transitions says the same.
    if (c.previous) {
      const auto found = DECISION_TRANSITIONS.find(std::pair{*c.previous, c.requested});
      EXPECT_EQ(found == DECISION_TRANSITIONS.end() ? c.requested : found->second, c.stored);
    }
  }
}

// Positive, weak positive and negative split the four stored values without overlap, and so do the
// three UI sets. They differ on APPLY_PASS: it is positive as a signal, but closed and shown under
// Pass.
TEST(Decisions, SetsPartitionTheVocabulary) {
  using Set = std::set<std::string, std::less<>>;
  EXPECT_EQ(USER_SELECTABLE_DECISIONS, (Set{"APPLY", "SAVE", "PASS"}));
  EXPECT_EQ(POSITIVE_DECISIONS, (Set{"APPLY", "APPLY_PASS"}));
  EXPECT_EQ(WEAK_POSITIVE_DECISIONS, (Set{"SAVE"}));
  EXPECT_EQ(NEGATIVE_DECISIONS, (Set{"PASS"}));
  EXPECT_EQ(CLOSED_DECISIONS, (Set{"PASS", "APPLY_PASS"}));
  EXPECT_EQ(UI_APPLY_DECISIONS, (Set{"APPLY"}));
  EXPECT_EQ(UI_SAVE_DECISIONS, (Set{"SAVE"}));
  EXPECT_EQ(UI_PASS_DECISIONS, (Set{"PASS", "APPLY_PASS"}));
  EXPECT_FALSE(USER_SELECTABLE_DECISIONS.contains(ACTION_CLEAR));
  EXPECT_FALSE(USER_SELECTABLE_DECISIONS.contains(DECISION_APPLY_PASS));
}

TEST(Decisions, EvaluationStatesRoundTrip) {
  for (const auto state : {EvaluationState::ACTIVE, EvaluationState::QUARANTINE}) {
    EXPECT_EQ(parse_evaluation_state(evaluation_state_value(state)), state);
  }
  EXPECT_EQ(evaluation_state_value(EvaluationState::ACTIVE), "active");
  EXPECT_EQ(evaluation_state_value(EvaluationState::QUARANTINE), "quarantine");
  // Parsing is case-sensitive, and unknown text gives an empty result instead of an error.
  EXPECT_EQ(parse_evaluation_state("Active"), std::nullopt);
}

}  // namespace
}  // namespace bw
