// What the run page shows of a run, typed: the runner's state, its progress
// and its result lines, and the one table of glyphs and state texts from
// which the page and its script draw the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_text.h"
#include "runner/progress.h"

namespace bw {

enum class LineKind { INFO, DONE, ERROR, STOP, PLAIN };

// One result line: its kind decides the glyph in front of the text.
struct OutputLine {
  LineKind kind = LineKind::PLAIN;
  std::string text;  // without the glyph
  bool operator==(const OutputLine&) const = default;
};

// "info", "done", "error", "stop", "plain".
std::string_view kind_name(LineKind kind);
// "ℹ️", "✅", "×", "⛔"; empty for a plain line.
std::string_view glyph_of(LineKind kind);
// The line as one text: the glyph, a space and the text.
std::string line_text(const OutputLine& line);
// The other way round, for a line given as text.
OutputLine output_line_of(std::string_view text);

// The runner's state at one moment.
struct RunStatus {
  bool running = false;
  std::string status = "idle";  // "idle", "running", "complete", "stopped", "failed"
  std::optional<std::string> current_step;
  std::optional<std::int64_t> percent;  // of the progress line, when it counts
  std::optional<std::string> error;
  std::vector<OutputLine> output;
  bool stop_requested = false;
  bool results_cleared = false;  // the jobs of the last run are gone
  std::int64_t job_count = 0;
  std::int64_t evaluated_count = 0;
  std::vector<ScanCounts> scan_counts;  // the scanners' last counts, registry order
};

// Everything the page shows of a status, resolved once for the page and its
// script alike.
struct ShownRun {
  std::string state;  // status, or "running" while a run is in progress
  std::string state_label;
  std::string step_text;
  std::optional<std::int64_t> percent;  // only while running, 0 to 100
  std::optional<std::string> failure;
  bool stopping = false;
  bool finished = false;
  std::string done_text;
  std::string job_count_text;
  std::string evaluated_count_text;
  // "In all: 104 companies, 40 new jobs, 28 on hold, 0 errors." once a run
  // that scanned is over; empty otherwise.
  std::string summary_text;
};

ShownRun shown_run(const RunStatus& status);

// The runner's snapshot: "running", "status", "current_step", "error",
// "output" (the lines as text), "job_count", "evaluated_count",
// "results_cleared".
ordered_json snapshot_json(const RunStatus& status);
// The status JSON of the run page: the snapshot, and beside it what the page
// shows: "state", "state_label", "step_text",
// "percent", "failure", "stopping", "finished", "done_text", "summary_text", "lines"
// ([{"kind", "glyph", "text"}]), "job_count_text", "evaluated_count_text".
ordered_json status_json(const RunStatus& status);

}  // namespace bw
