// Marker lines and the progress text the runner makes of them.
#include <gtest/gtest.h>

#include "runner/progress.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// An empty expectation means the line is refused as a marker.
struct MarkerCase {
  const char* line;
  std::optional<ProgressMarker> expected;
};

// A marker has to start in the first column and be followed by exactly three fields, separated by
// runs of spaces or tabs. The total must be above zero and the completed count between 0 and the
// total, so 12 of 12 passes but 11 of 10 and 0 of 0 do not. A number too large for the type is
// refused, not wrapped or cut off.
TEST(ProgressMarkerTest, ParsesOnlyTheExactGrammar) {
  const MarkerCase cases[] = {
      {"__APP_PROGRESS__ greenhouse 3 10", ProgressMarker{"greenhouse", 3, 10}},
      {"__APP_PROGRESS__\tlever\t\t0   7", ProgressMarker{"lever", 0, 7}},
      {"__APP_PROGRESS__ ai 0 12", ProgressMarker{"ai", 0, 12}},
      {"__APP_PROGRESS__ ai 12 12", ProgressMarker{"ai", 12, 12}},
      {"__APP_PROGRESS__ greenhouse 11 10", std::nullopt},
      {"__APP_PROGRESS__ ai 0 0", std::nullopt},
      {"  __APP_PROGRESS__ greenhouse 1 2", std::nullopt},
      {"__APP_PROGRESS__ greenhouse 1 2 3", std::nullopt},
      {"__APP_PROGRESS__ greenhouse 1", std::nullopt},
      {"__APP_PROGRESS__ greenhouse -1 2", std::nullopt},
      {"__APP_PROGRESS__ greenhouse 1 2x", std::nullopt},
      {"__APP_PROGRESS__ greenhouse 1 99999999999999999999999", std::nullopt},
      {"__APP_PROGRESS__greenhouse 1 2", std::nullopt},
      {"x__APP_PROGRESS__ greenhouse 1 2", std::nullopt},
      {"__APP_PROVIDER_STOPPED__ greenhouse", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_progress_marker(c.line), c.expected) << c.line;
}

// Exactly one source has to follow the marker. Neither a missing name nor an extra word is
// accepted.
TEST(ProgressMarkerTest, ProviderStoppedMarkerNamesItsSource) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"__APP_PROVIDER_STOPPED__ bamboohr", "bamboohr"}, {"__APP_PROVIDER_STOPPED__\tlever", "lever"},
      {"__APP_PROVIDER_STOPPED__", std::nullopt},        {"__APP_PROVIDER_STOPPED__ lever extra", std::nullopt},
      {" __APP_PROVIDER_STOPPED__ lever", std::nullopt}, {"__APP_PROGRESS__ lever", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_provider_stopped_marker(line), expected) << line;
}

// Removes line endings, including a carriage return, from the end only. Leading spaces stay, which
// matters because the parsers refuse an indented marker.
TEST(ProgressMarkerTest, TrailingWhitespaceIsRemovedFirst) {
  EXPECT_EQ(strip_trailing_whitespace("__APP_PROGRESS__ ai 1 2 \r\n\t"), "__APP_PROGRESS__ ai 1 2");
  EXPECT_EQ(strip_trailing_whitespace(" \t "), "");
}

// Separators are counted from the right, and a minus sign does not count as a digit: -1500 becomes
// -1,500.
TEST(ProgressFormatTest, CountsHaveThousandsSeparators) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}, {-1500, "-1,500"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_count(value), text) << value;
}

// Exact halves go to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38,
// 1 of 200 is 0.5 and gives 0. Other values round to the nearest, so 2 of 3 gives 67.
TEST(ProgressFormatTest, PercentagesRoundHalvesToEven) {
  struct Case {
    std::int64_t completed, total, percent;
  };
  const Case cases[] = {{8, 30, 27}, {9, 30, 30}, {1, 8, 12}, {3, 8, 38},  {5, 8, 62}, {7, 8, 88},
                        {1, 200, 0}, {3, 200, 2}, {0, 5, 0},  {5, 5, 100}, {1, 3, 33}, {2, 3, 67}};
  for (const auto& c : cases) {
    EXPECT_EQ(percent_half_even(c.completed, c.total), c.percent) << c.completed << "/" << c.total;
  }
}

// The time left is the elapsed time per finished unit times the units left: 600 / 1500 * 1500 =
// 600 s, or 10 minutes. The suffix is empty when nothing is finished, nothing is left or no time
// has passed, which also avoids dividing by zero.
TEST(ProgressFormatTest, RemainingMinutes) {
  struct Case {
    double elapsed;
    std::int64_t completed, total;
    const char* suffix;
  };
  const Case cases[] = {
      {600, 1500, 3000, "\u2014 About 10 minutes remaining"},
      {50, 5, 10, "\u2014 About 1 minute remaining"},    // 50 s: at least 1 minute
      {90, 5, 10, "\u2014 About 2 minutes remaining"},   // 1.5 minutes: the even neighbour
      {150, 5, 10, "\u2014 About 2 minutes remaining"},  // 2.5 minutes: the even neighbour
      {210, 5, 10, "\u2014 About 4 minutes remaining"},  // 3.5 minutes
      {60, 10, 10, ""},
      {0, 3, 10, ""},
      {100, 0, 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(remaining_suffix(c.elapsed, c.completed, c.total), c.suffix) << c.elapsed;
}

// The estimate waits for enough finished units and time, and goes once the
// end is near.
TEST(ProgressFormatTest, EstimateIsShownOnlyWhenHonest) {
  struct Case {
    const char* name;
    double elapsed;
    std::int64_t completed, total;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"one unit done", 60, 1, 100, std::nullopt},
      {"four units done", 60, 4, 100, std::nullopt},
      {"five units done", 60, 5, 100, 1140.0},
      {"too soon", 19.9, 50, 100, std::nullopt},
      {"just long enough", 20, 50, 200, 60.0},
      {"near the end", 100, 90, 100, std::nullopt},  // 11 s left
      {"just before the end", 100, 75, 100, 100.0 / 75 * 25},
      {"29 s left", 290, 100, 110, std::nullopt},
      {"30 s left", 300, 100, 110, 30.0},
      {"all begun", 300, 100, 100, std::nullopt},
      {"no time passed", 0, 50, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = estimate_remaining_seconds(c.elapsed, c.completed, c.total);
    // An assertion, so that the test ends before the code below reads an expected value that does
    // not exist.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.name;
    }
    // Ties the two functions together: the text is empty exactly when there is no estimate.
    EXPECT_EQ(remaining_suffix(c.elapsed, c.completed, c.total).empty(), !c.seconds) << c.name;
  }
  // Both lines lack a suffix for different reasons: 4 finished companies are fewer than 5, and the
  // evaluation has only 110 / 11 * 1 = 10 s left.
  EXPECT_EQ(scan_progress_line(4, 400, 300), "Scanning \u2014 4 of 400 companies (1%)");
  EXPECT_EQ(evaluation_progress_line(11, 12, 110), "Evaluating jobs \u2014 11 of 12 AI evaluations (92%)");
}

// The numbers stand for companies, new jobs, on hold and errors, in that order. Unlike a progress
// marker, a line of four zeros is valid.
TEST(ScanCountsTest, MarkerRoundTripsAndRefusesOtherLines) {
  const ScanCounts counts{"greenhouse", 52, 40, 28, 0};
  EXPECT_EQ(scan_counts_marker(counts), "__APP_SCAN_COUNTS__ greenhouse 52 40 28 0");
  const std::pair<const char*, std::optional<ScanCounts>> cases[] = {
      {"__APP_SCAN_COUNTS__ greenhouse 52 40 28 0", counts},
      {"__APP_SCAN_COUNTS__\tlever 0 0 0 0", ScanCounts{"lever", 0, 0, 0, 0}},
      {"__APP_SCAN_COUNTS__ lever 1 2 3", std::nullopt},
      {"__APP_SCAN_COUNTS__ lever 1 2 3 4 5", std::nullopt},
      {"__APP_SCAN_COUNTS__ lever 1 -2 3 4", std::nullopt},
      {" __APP_SCAN_COUNTS__ lever 1 2 3 4", std::nullopt},
      {"__APP_PROGRESS__ lever 1 2", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parse_scan_counts_marker(line), expected) << line;
  // The progress grammar is untouched: a counts line is no progress marker.
  EXPECT_EQ(parse_progress_marker("__APP_SCAN_COUNTS__ greenhouse 52 40 28 0"), std::nullopt);
  EXPECT_EQ(parse_provider_stopped_marker("__APP_SCAN_COUNTS__ greenhouse 52 40 28 0"), std::nullopt);
}

// Companies, jobs and errors take the singular for exactly 1, so 0 is plural, and "on hold" does
// not change.
TEST(ScanCountsTest, TextAgreesInNumber) {
  const std::pair<ScanCounts, const char*> cases[] = {
      {{"greenhouse", 52, 40, 28, 0}, "52 companies, 40 new jobs, 28 on hold, 0 errors"},
      {{"lever", 1, 1, 1, 1}, "1 company, 1 new job, 1 on hold, 1 error"},
      {{"lever", 1200, 0, 0, 2}, "1,200 companies, 0 new jobs, 0 on hold, 2 errors"},
  };
  for (const auto& [counts, text] : cases) EXPECT_EQ(scan_counts_text(counts), text);
}

TEST(ProgressFormatTest, Lines) {
  EXPECT_EQ(evaluation_progress_line(0, 12, 30), "Evaluating jobs \u2014 0 of 12 AI evaluations (0%)");
  EXPECT_EQ(evaluation_progress_line(1500, 3000, 600),
            "Evaluating jobs \u2014 1,500 of 3,000 AI evaluations (50%) \u2014 About 10 minutes remaining");
  EXPECT_EQ(scan_progress_line(8, 30, 0), "Scanning \u2014 8 of 30 companies (27%)");
  EXPECT_EQ(scan_progress_line(1200, 2400, 120),
            "Scanning \u2014 1,200 of 2,400 companies (50%) \u2014 About 2 minutes remaining");
}

// The rest of the token is put in lower case, so GREENHOUSE becomes Greenhouse. Exit codes from
// 128 up are shown with code - 128 as a possible signal, 137 giving 9. A signal that is actually
// known takes precedence over the code.
TEST(ProgressFormatTest, SourceTokensAndExitDetails) {
  EXPECT_EQ(capitalize_source_token("bamboohr"), "Bamboohr");
  EXPECT_EQ(capitalize_source_token("GREENHOUSE"), "Greenhouse");
  EXPECT_EQ(capitalize_source_token(""), "");
  const std::tuple<int, std::optional<int>, const char*> cases[] = {
      {1, std::nullopt, "process exited with code 1"},
      {127, std::nullopt, "process exited with code 127"},
      {128, std::nullopt, "process exited with code 128 (possible signal 0)"},
      {137, std::nullopt, "process exited with code 137 (possible signal 9)"},
      {143, 15, "process was terminated by signal 15"},
  };
  for (const auto& [code, signal, detail] : cases) EXPECT_EQ(exit_detail(code, signal), detail) << code;
}

// Progress is kept per child module, and a newer marker replaces that module's older one. Lever
// starts 30 s after Greenhouse, yet the estimate counts from t0: measured from Lever's start, 8 of
// 30 would give about 4 minutes, not 6.
TEST(RunProgressTest, ScannersSumAndTheEstimateRunsFromTheEarliestStart) {
  using Clock = RunProgress::Clock;
  const Clock::time_point t0{};
  RunProgress progress;
  progress.child_started("ats.greenhouse.scanner", t0);
  progress.child_started("ats.lever.scanner", t0 + 30s);

  struct Step {
    const char* module;
    ProgressMarker marker;
    std::chrono::seconds at;
    std::optional<std::string> line;
  };
  const Step steps[] = {
      {"ats.greenhouse.scanner", {"greenhouse", 0, 10}, 0s, "Scanning \u2014 0 of 10 companies (0%)"},
      // Three companies are too few for an honest rate.
      {"ats.greenhouse.scanner", {"greenhouse", 3, 10}, 60s, "Scanning \u2014 3 of 10 companies (30%)"},
      // 8 of 30 after 120 s: 120 / 8 * 22 = 330 s, 5.5 minutes -> 6.
      {"ats.lever.scanner",
       {"lever", 5, 20},
       120s,
       "Scanning \u2014 8 of 30 companies (27%) \u2014 About 6 minutes remaining"},
      {"ats.greenhouse.scanner",
       {"greenhouse", 4, 10},
       180s,
       "Scanning \u2014 9 of 30 companies (30%) \u2014 About 7 minutes remaining"},
      {"evaluate_pending", {"ai", 0, 12}, 200s, "Evaluating jobs \u2014 0 of 12 AI evaluations (0%)"},
  };
  for (const auto& step : steps) {
    // The last step applies an evaluation marker before that child was announced with
    // child_started(). The line is still produced, without an estimate.
    EXPECT_EQ(progress.apply(step.module, step.marker, t0 + step.at), step.line) << step.marker.completed;
  }
  // The scan sum is 4 + 5 = 9 of 10 + 20 = 30. The evaluation's 0 of 12 is kept apart and does not
  // enter it.
  EXPECT_EQ(progress.scan_completed(), 9);
  EXPECT_EQ(progress.scan_total(), 30);

  // An evaluation's estimate runs from its own start.
  progress.child_started("evaluate_pending", t0 + 1000s);
  EXPECT_EQ(progress.apply("evaluate_pending", {"ai", 1500, 3000}, t0 + 1600s),
            "Evaluating jobs \u2014 1,500 of 3,000 AI evaluations (50%) \u2014 About 10 minutes remaining");
  EXPECT_EQ(progress.scan_total(), 30);

  progress.clear();
  EXPECT_EQ(progress.scan_total(), 0);
  // After clear() the earlier Greenhouse counts are gone, so Lever's 1 of 4 stands alone.
  EXPECT_EQ(progress.apply("ats.lever.scanner", {"lever", 1, 4}, t0), "Scanning \u2014 1 of 4 companies (25%)");
}

}  // namespace
}  // namespace bw
