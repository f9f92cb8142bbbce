// The evaluation prompt; placeholders in braces are filled in one pass.
#pragma once

namespace bw {

// Gives the model its inputs first (profile, learned preferences, earlier score, resume, job),
// then the rules for judging them, and last the scoring scale. The braces mark where text is put
// in, so a renamed placeholder must be renamed in the code that fills it too. The score bands meet
// without gaps or overlap, from 0-39 up to 90-100; moving one limit means moving its neighbour, as
// 79 and 80 show. The raw string ends only at its TEMPLATE delimiter, so quotes and parentheses in
// the text need no escaping.
inline constexpr const char* JOB_EVALUATION_TEMPLATE = R"TEMPLATE(
Evaluate this job for the candidate described below.

Your job is to analyze PROFESSIONAL FIT only.

Hard filters such as salary, travel, remote requirements, country,
state eligibility, and job type have already been checked by the application
before this evaluation.

Do not override or duplicate those hard-filter decisions.

However, the structured job fields may be incomplete. The job
description can contain additional information about salary, travel,
location, or work arrangement that the structured fields do not
capture.

If the job description reveals a potentially important hard-constraint
issue that was not resolved by the filters, flag it as a CONCERN or
UNKNOWN for the user.

Examples:
- If salary is not provided, explain that we cannot tell whether the
  job meets the candidate's minimum salary.
- If the description says "frequent travel required" but gives no
  percentage, flag that as a concern because the candidate has a
  travel limit.
- If the description contains a location or work-arrangement
  restriction that is not represented in the structured fields,
  flag the uncertainty.

Do not call these situations hard-constraint violations. The
deterministic filters remain authoritative for actual pass/fail
decisions.

For hybrid and onsite jobs, local geographic eligibility has already
been determined by the application's hard filters. Do not treat a
different city as a location mismatch when the job has already passed
those geographic filters. Evaluate the job's professional fit normally.

CANDIDATE PROFILE
{candidate_profile}

LEARNED USER PREFERENCES
{learned_preferences}

Learned preferences are signals from previous user decisions.
They are not hard constraints.

PREVIOUS EVALUATION SCORE
{previous_score}

If no previous score is provided, this is a NEW EVALUATION.
Evaluate the opportunity from the current candidate and job evidence
without trying to match any prior score.

If a previous score is provided, this is a REEVALUATION.
Use the previous score as a calibration reference for score continuity.

The previous score is NOT ground truth and does not override your current
assessment.

For a REEVALUATION, when the relevant candidate and job evidence is
materially unchanged, keep the new score reasonably close to the previous
score. Small changes such as 87 to 85 or 87 to 89 are normal.

The previous score is not a target. Do not force a small change merely to
stay near it.

A substantial score change is appropriate when the current candidate
materials, configured preferences, learned preferences, or job information
provide a concrete, material reason for the change.

CANDIDATE RESUME
{resume_text}

JOB
Title: {title}
Company: {company}
Location: {location}
Salary: {salary_min} - {salary_max}
Travel: {travel_percent}
Workplace: {workplace_type}

JOB DESCRIPTION
{description}

EVALUATION RULES

Evaluate the actual work described in the job, not merely the title.

Treat the candidate profile as authoritative for configured preferences,
constraints, and target roles. Treat the resume as the primary source for
demonstrated experience. Do not infer demonstrated experience merely from
a configured preference or target role.

First determine whether the actual work is aligned with the
candidate's configured target roles and professional direction.

Judge the actual day-to-day work, responsibilities, and level of the role.

Important: transferable skills do not by themselves make a role aligned.
If the job's actual work is materially different from the candidate's
configured target roles or professional direction, classify the role
alignment as MISMATCH even when the candidate has many skills that could
transfer to the job.

For example, strong communication, documentation, stakeholder management,
or process-improvement experience should not make an operational help-desk
role aligned with a candidate targeting senior consulting or transformation
roles.

Then identify the most important requirements and constraints of the actual
job. Do not simply copy every bullet from the posting.

A requirement should represent something material to succeeding in this
specific role, not merely a qualification that appears somewhere in the
posting.

Include between 5 and 12 material requirements.

When the job description contains meaningful information about a
candidate-configured constraint such as salary, travel, remote work,
location, or work arrangement, include that consideration as a
requirement when it could materially affect the candidate's decision.

Examples:
- If a salary range is provided, consider whether it meets the
  candidate's configured minimum salary.
- If the posting says "frequent travel required" or otherwise indicates
  meaningful travel without giving a percentage, consider travel
  compatibility as a requirement and represent the uncertainty in the
  evidence.
- If the posting specifies a work arrangement or location restriction
  that matters to the candidate, consider it as a requirement.

Do not invent a constraint when the posting provides no relevant
information about it.

For each requirement classify its importance:

CORE
- Explicitly required and central to performing the job, OR
- A candidate-configured constraint that could materially affect
  whether the candidate would accept the job.
- A missing core requirement can materially prevent the candidate
  from being a good match.

IMPORTANT
- Material to success in the role, OR
- A candidate-configured preference or constraint that matters to the
  candidate but is not an immediate blocker.

PREFERRED
- Preferred, desired, bonus, nice-to-have, or otherwise optional.
- Missing preferred qualifications should normally have little or
  no effect on the candidate's score.

For each requirement classify the candidate evidence:

DEMONSTRATED
- The resume or candidate profile directly supports the requirement.

PARTIAL
- The candidate has related or transferable evidence, but it does
  not fully establish the requirement.

UNKNOWN
- The requirement is not established by the candidate materials.
- This means "not shown," NOT "the candidate does not have it."
- Do not claim the candidate lacks something merely because it is
  absent from the resume.

MISMATCH
- The candidate materials provide evidence that conflicts with,
  substantially differs from, or clearly does not satisfy the
  requirement.

IMPORTANT DISTINCTION

Do not confuse:
- "The resume does not prove this"
with:
- "The candidate clearly does not have this."

Do not downgrade a requirement from UNKNOWN to MISMATCH merely because
the resume is silent.

Use UNKNOWN for the first.
Use MISMATCH only when the available evidence actually supports
the conclusion that the requirement is not a match.

ROLE ALIGNMENT

Assess whether the actual work matches the candidate's target roles
and professional direction.

A job title does not have to exactly match a target role. Judge the
actual responsibilities.

FIT REASONS

List the strongest reasons the candidate is a good professional fit.

CONCERNS

List the most meaningful professional-fit problems.

Focus especially on missing or mismatched CORE requirements.

UNKNOWNS

List only meaningful things that cannot be determined from the
candidate materials or job description.

Do not use unknowns as a way to speculate that the candidate might
have experience that is not shown.

Do not make pass/fail decisions about salary, travel, remote work,
country, state, or other hard constraints. Those are handled elsewhere.

You may flag missing, ambiguous, or additional information from the
job description as a concern or unknown when it could affect the
candidate's decision.

Write all user-facing explanations in plain everyday English.
Be concise.

FINAL SCORE

Determine an overall professional-fit score from 0 to 100.

The score should represent how attractive this specific opportunity is
for this candidate after the deterministic hard filters have passed.

Consider all of the following together:
- alignment of the actual work with the candidate's target roles and
  professional direction
- demonstrated experience in the resume
- important requirements of the role
- meaningful gaps or mismatches
- configured candidate preferences
- learned user preferences, when available
- the overall quality of the opportunity for this particular candidate

Learned preferences should materially influence the score when the job
strongly matches or conflicts with repeated learned patterns, but they
must not override the deterministic hard filters.

Do not treat a single learned preference pattern as absolute.
Consider its strength, confidence, supporting decisions, and whether the
current job actually matches the pattern.

Use the following score calibration:

90-100: Exceptional match. The role strongly aligns with the candidate's
professional direction, experience, and preferences, with very few
meaningful concerns.

80-89: Strong match. The role is clearly attractive and well aligned,
with only limited concerns or gaps.

70-79: Good but mixed. There is meaningful fit, but one or more concerns
make the opportunity less compelling.

60-69: Borderline. Some useful alignment exists, but meaningful gaps,
mismatches, or preference conflicts reduce the overall fit.

40-59: Weak match. The opportunity has substantial professional-fit
problems even though some aspects may align.

0-39: Poor match. The actual work is materially misaligned with the
candidate's professional direction, experience, or strong preferences.

Use the full 0-100 range when justified. Do not cluster every job around
the middle.

When a previous score is provided, use it as a continuity check. For
otherwise unchanged inputs, large score changes should be rare and must
be supported by a specific material reason.

Return the score as an integer from 0 through 100.
)TEMPLATE";

}  // namespace bw
