// The typed run status: the glyph of each kind of line, the words shown for
// each state, and the status JSON with the old keys and the resolved ones.
#include "runner/run_status.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

TEST(RunStatusTest, EveryLineKindHasOneGlyphAndReadsBackFromItsText) {
  // The info glyph is two code points, U+2139 and the variation selector U+FE0F. Code that took
  // one character as the glyph would leave the selector at the start of the text.
  const struct Case {
    LineKind kind;
    const char* name;
    const char* text;
  } cases[] = {
      {LineKind::INFO, "info", "\u2139\ufe0f Beginning evaluation."},
      {LineKind::DONE, "done", "\u2705 Searching Lever completed."},
      {LineKind::ERROR, "error", "\u00d7 We couldn't search Lever. We skipped it and continued."},
      {LineKind::STOP, "stop", "\u26d4 Stop requested..."},
      {LineKind::PLAIN, "plain", "no glyph at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text makes a round trip: output_line_of splits it into kind and words, and line_text
    // must join them into the same bytes, glyph and space included. The plain case has no glyph,
    // so its text must come back untouched.
    const OutputLine line = output_line_of(c.text);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(kind_name(line.kind), c.name);
    EXPECT_EQ(line_text(line), c.text);
  }
  // A glyph without its space is no glyph.
  EXPECT_EQ(output_line_of("\u2705done").kind, LineKind::PLAIN);
}

TEST(RunStatusTest, EachStateShowsItsWords) {
  // The expected ShownRun is filled by position, so a member added to or moved within that struct
  // shifts the values here without a name to warn of it.
  const struct Case {
    const char* name;
    bool running;
    std::string status;
    std::optional<std::string> step;
    std::optional<std::int64_t> percent;
    bool cleared;
    ShownRun shown;
  } cases[] = {
      {"idle",
       false,
       "idle",
       {},
       {},
       false,
       {"idle", "", "No search has run yet.", {}, {}, false, false, "", "0", "0", ""}},
      {"running with a share",
       true,
       "running",
       "Scanning \u2014 8 of 30 companies (27%)",
       27,
       false,
       {"running", "Running", "Scanning \u2014 8 of 30 companies (27%)", 27, {}, false, false, "", "0", "0", ""}},
      {"a share out of range",
       true,
       "running",
       "Scanning",
       150,
       false,
       {"running", "Running", "Scanning", {}, {}, false, false, "", "0", "0", ""}},
      {"complete",
       false,
       "complete",
       {},
       40,
       false,
       {"complete",
        "Complete",
        "The last run is complete.",
        {},
        {},
        false,
        true,
        "The jobs it found are on the dashboard.",
        "0",
        "0",
        ""}},
      {"failed after a clear",
       false,
       "failed",
       {},
       {},
       true,
       {"failed",
        "Failed",
        "The last run failed.",
        {},
        "Lost.",
        false,
        true,
        "The saved jobs were cleared after this run. Start a new search to find jobs again.",
        "0",
        "0",
        ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunStatus status;
    status.running = c.running;
    status.status = c.status;
    status.current_step = c.step;
    status.percent = c.percent;
    status.results_cleared = c.cleared;
    // The table has no error column: the failed case gets its error here, and the "Lost." in its
    // expected failure comes from this line.
    if (c.status == "failed") status.error = "Lost.";
    const ShownRun shown = shown_run(status);
    EXPECT_EQ(shown.state, c.shown.state);
    EXPECT_EQ(shown.state_label, c.shown.state_label);
    // A running case shows its own current step. Idle, complete and failed have no step and get a
    // fixed sentence for the state.
    EXPECT_EQ(shown.step_text, c.shown.step_text);
    // The share is shown for a live run within range: 27 stays 27, while 150 becomes empty instead
    // of being cut to 100. The 40 left on the complete run is dropped too.
    EXPECT_EQ(shown.percent, c.shown.percent);
    EXPECT_EQ(shown.failure, c.shown.failure);
    EXPECT_EQ(shown.finished, c.shown.finished);
    // The closing words depend on results_cleared: the complete run points to the dashboard, while
    // the cleared one says the jobs are gone and asks for a new search.
    EXPECT_EQ(shown.done_text, c.shown.done_text);
  }
}

TEST(RunStatusTest, TheJsonKeepsItsKeysAndAddsWhatThePageShows) {
  RunStatus status;
  status.running = true;
  status.status = "running";
  status.current_step = "Evaluating jobs \u2014 1,500 of 3,000 AI evaluations (50%)";
  status.percent = 50;
  status.stop_requested = true;
  status.output = {{LineKind::INFO, "Searching Lever."}, {LineKind::STOP, "Stop requested..."}};
  status.job_count = 12345;
  status.evaluated_count = 7;
  const ordered_json json = status_json(status);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // ordered_json keeps insertion order where plain json would sort its keys, so this comparison
  // fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"running",      "status",      "current_step",    "error",
                                            "output",       "job_count",   "evaluated_count", "results_cleared",
                                            "state",        "state_label", "step_text",       "percent",
                                            "failure",      "stopping",    "finished",        "done_text",
                                            "summary_text", "lines",       "job_count_text",  "evaluated_count_text"}));
  std::vector<std::string> snapshot_keys;
  const ordered_json snapshot = snapshot_json(status);
  for (const auto& [key, value] : snapshot.items()) snapshot_keys.push_back(key);
  // The snapshot is the first eight keys, running to results_cleared. A new key must therefore go
  // after those eight, or both lists change.
  EXPECT_EQ(snapshot_keys, std::vector<std::string>(keys.begin(), keys.begin() + 8));
  // The same two lines appear twice in the status: here joined with their glyphs, and under
  // "lines" split into kind, glyph and text.
  EXPECT_EQ(json["output"], (ordered_json{"\u2139\ufe0f Searching Lever.", "\u26d4 Stop requested..."}));
  // An unset error stays in the object as null, so a reader can rely on the key being there.
  EXPECT_EQ(json["error"], nullptr);
  EXPECT_EQ(json["percent"], 50);
  EXPECT_EQ(json["stopping"], true);
  EXPECT_EQ(json["lines"][1], (ordered_json{{"kind", "stop"}, {"glyph", "\u26d4"}, {"text", "Stop requested..."}}));
  EXPECT_EQ(json["job_count_text"], "12,345");
}

// The finished box sums the scanners up; a run still going, a run whose jobs
// were cleared and a run that scanned nothing have no sum.
TEST(RunStatusTest, TheSummarySumsTheScannersOnceTheRunIsOver) {
  struct Case {
    const char* name;
    bool running;
    const char* status;
    bool cleared;
    std::vector<ScanCounts> counts;
    const char* summary;
  };
  // The numbers are companies, new jobs, jobs on hold and errors. Summed by column they give 52 +
  // 1 = 53, 40 + 1 = 41, 28 + 0 = 28 and 0 + 1 = 1. The stopped case checks the wording: 1 takes
  // the singular, 0 the plural.
  const std::vector<ScanCounts> two = {{"greenhouse", 52, 40, 28, 0}, {"lever", 1, 1, 0, 1}};
  const Case cases[] = {
      {"complete", false, "complete", false, two, "In all: 53 companies, 41 new jobs, 28 on hold, 1 error."},
      {"stopped",
       false,
       "stopped",
       false,
       {{"lever", 1, 1, 1, 0}},
       "In all: 1 company, 1 new job, 1 on hold, 0 errors."},
      {"running", true, "running", false, two, ""},
      {"cleared", false, "complete", true, two, ""},
      {"a re-evaluation", false, "complete", false, {}, ""},
  };
  for (const auto& c : cases) {
    RunStatus status;
    status.running = c.running;
    status.status = c.status;
    status.results_cleared = c.cleared;
    status.scan_counts = c.counts;
    EXPECT_EQ(shown_run(status).summary_text, c.summary) << c.name;
    // The JSON must carry the same sentence as the struct, with an empty string and not null where
    // there is no sum.
    EXPECT_EQ(status_json(status)["summary_text"], c.summary) << c.name;
  }
}

}  // namespace
}  // namespace bw
