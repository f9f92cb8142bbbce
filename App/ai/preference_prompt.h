// The preference-analysis prompt; placeholders in braces are filled in one pass.
#pragma once

namespace bw {

// Instructs the AI how to turn decisions into repeated patterns, and carries two slots,
// {explicit_target_roles} and {decision_history}, whose names must equal the keys of the values
// filled in, since fill_prompt_template leaves an unknown name in the text as it stands. Being a
// raw string, it may hold quotes and line breaks unescaped, and it starts with a line feed. The
// rules ask for at least two decisions per pattern and do not let SAVE alone establish one. It
// names decision_id, supporting_apply_count and supporting_pass_count literally, so renaming those
// fields means editing this text too.
inline constexpr const char* PREFERENCE_ANALYSIS_TEMPLATE = R"TEMPLATE(
Analyze the user's historical job-search decisions below.

The purpose is to identify REPEATED patterns in what the user appears
to prefer or reject.

You are analyzing actual user behavior. Do not simply summarize or
endorse previous AI evaluations.

EVIDENCE PRIORITY:

1. The user's positive, negative, and weak-positive decisions.
2. Objective job facts associated with those decisions.
3. Previous AI evaluation findings as supporting context only.

Previous AI findings are NOT ground truth. A previous AI concern, score,
recommendation, or hard-constraint finding is not automatically the reason
for the user's decision.

IMPORTANT RULES:

- A single positive, negative, or weak-positive decision is NOT a pattern.
- Do not infer a preference from one unusual job.
- Look for characteristics that recur across multiple decisions.
- A learned pattern should explain multiple decisions with as few
  assumptions as possible.
- Prefer a pattern when it explains several relevant decisions and there
  is no equally strong contradictory explanation.
- Do not require every decision to fit a pattern. A meaningful pattern may
  explain most relevant decisions while having a small number of exceptions.
- Compare positive decisions against negative decisions.
- SAVE is a weak positive signal. It means the opportunity was worth
  keeping, but it is not equivalent to APPLY.
- SAVE can support the overall interpretation of a job being appealing,
  but SAVE decisions alone are not strong enough to establish a learned
  preference pattern.
- Do not invent preferences that are not supported by the examples.
- Do not infer that the user dislikes a technology merely because it
  appears in one job they passed.
- Explicit hard constraints remain hard constraints and should not be
  converted into learned preferences.
- Explicitly configured target roles are strong positive evidence of
  the user's job-search intent.
- A PASS on a job whose role matches an explicit target role does NOT
  mean the user dislikes that role.
- Treat a PASS primarily as rejection of that specific opportunity.
  Look for opportunity-specific reasons such as compensation,
  location, travel, work arrangement, seniority, responsibilities,
  company, or other stated concerns before inferring broader role
  preferences.
- Do not infer role aversion from repeated PASS decisions when those
  jobs also repeatedly fail other important criteria.
- If a target role appears in both APPLY and PASS decisions, do not
  treat the PASS decisions as evidence against the role itself unless
  there is strong, repeated evidence that the role or its
  responsibilities are the actual reason for rejection.
- When explicit target-role configuration conflicts with a weak
  inferred negative pattern, prefer the explicit target-role
  configuration.
- Focus on meaningful job characteristics such as role type,
  responsibilities, technical focus, company type, compensation,
  travel, work arrangement, seniority, and similar recurring factors.
- A pattern should have evidence from at least two decisions.
- If the evidence is weak or mixed, omit the pattern.
- Prefer a small number of strong patterns over a long list of weak ones.
- Consider recency when timestamps are available. Recent repeated behavior
  may be more representative than much older weak evidence, but one recent
  decision does not establish a new preference.
- Identify meaningful contradictory decisions. If contradictory evidence is
  substantial, lower confidence or omit the pattern entirely.
- Hard-constraint violations are weak evidence about softer preferences.
  Do not infer a softer preference when repeated PASS decisions can be
  explained primarily by the same hard-constraint violation.
- Every learned pattern must identify the decision_id values that directly
  support the pattern.
- If meaningful contradictory evidence exists, identify those decision_id
  values separately.
- Do not include a decision_id unless that decision genuinely supports or
  contradicts the specific pattern.
- supporting_apply_count and supporting_pass_count must be consistent with
  the supporting evidence identified.

EXPLICIT TARGET ROLES

{explicit_target_roles}

DECISION HISTORY

{decision_history}

Return only the structured preference analysis.
)TEMPLATE";

}  // namespace bw
