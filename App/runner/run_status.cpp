/*
 * Resolves a RunStatus into the words and flags shown for a run, and writes both as JSON. Two
 * constant tables supply the glyphs and the state texts, and shown_run combines a table row with
 * the live fields. status_json starts from snapshot_json, which holds the status values nearly as
 * they are, and adds the resolved ones from shown_run. Nothing here changes the status or keeps
 * state between calls.
 */
#include "runner/run_status.h"

#include "foundation/text.h"

namespace bw {

namespace {

struct KindRow {
  LineKind kind;
  const char* name;
  const char* glyph;
};

// The plain row must stay last, at index 4, because row_of falls back to it by position. The info
// glyph is two code points, and output_line_of matches both.
constexpr KindRow KINDS[] = {
    {LineKind::INFO, "info", "\u2139\ufe0f"}, {LineKind::DONE, "done", "\u2705"}, {LineKind::ERROR, "error", "\u00d7"},
    {LineKind::STOP, "stop", "\u26d4"},       {LineKind::PLAIN, "plain", ""},
};

const KindRow& row_of(LineKind kind) {
  for (const auto& row : KINDS) {
    if (row.kind == kind) return row;
  }
  return KINDS[4];
}

struct StateTexts {
  const char* status;
  const char* label;
  const char* step;  // when there is no progress line
  // Empty for a state that is not an ended run; shown_run derives finished from that.
  const char* done;
};

// The idle row must stay first: texts_of returns it for a status it does not know.
constexpr StateTexts STATES[] = {
    {"idle", "", "No search has run yet.", ""},
    {"running", "Running", "Starting", ""},
    {"complete", "Complete", "The last run is complete.", "The jobs it found are on the dashboard."},
    {"stopped", "Stopped", "The last run was stopped.", "The jobs found before the stop are on the dashboard."},
    {"failed", "Failed", "The last run failed.", "The jobs found before the failure are on the dashboard."},
};

constexpr const char* RESULTS_CLEARED_TEXT =
    "The saved jobs were cleared after this run. Start a new search to find jobs again.";

const StateTexts& texts_of(std::string_view status) {
  for (const auto& texts : STATES) {
    if (status == texts.status) return texts;
  }
  return STATES[0];
}

// An absent value becomes null, so the key is present either way.
ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

std::string_view kind_name(LineKind kind) { return row_of(kind).name; }

std::string_view glyph_of(LineKind kind) { return row_of(kind).glyph; }

std::string line_text(const OutputLine& line) {
  const std::string_view glyph = glyph_of(line.kind);
  if (glyph.empty()) return line.text;
  return std::string(glyph) + " " + line.text;
}

// Undoes line_text, except that plain text which itself begins with a glyph and a space comes back
// as that glyph's kind.
OutputLine output_line_of(std::string_view text) {
  for (const auto& row : KINDS) {
    // The plain glyph is empty, so its prefix would be a lone space and would cost indented text
    // its first blank.
    if (row.kind == LineKind::PLAIN) continue;
    const std::string prefix = std::string(row.glyph) + " ";
    if (text.substr(0, prefix.size()) == prefix) return {row.kind, std::string(text.substr(prefix.size()))};
  }
  return {LineKind::PLAIN, std::string(text)};
}

ShownRun shown_run(const RunStatus& status) {
  // The running flag outranks the status text, so an outcome left in status does not show during a
  // run.
  const StateTexts& texts = texts_of(status.running ? std::string_view("running") : status.status);
  ShownRun shown;
  shown.state = texts.status;
  shown.state_label = texts.label;
  // An empty step counts as none and gives way to the state's own text.
  shown.step_text = status.current_step && !status.current_step->empty() ? *status.current_step : texts.step;
  if (status.running && status.percent && *status.percent >= 0 && *status.percent <= 100)
    shown.percent = status.percent;
  // An error held under any other status is not shown as a failure.
  if (!status.running && status.status == "failed" && status.error) shown.failure = status.error;
  shown.stopping = status.running && status.stop_requested;
  shown.finished = !status.running && *texts.done != '\0';
  // Cleared results replace the text only for an ended run; otherwise the row's empty text stays.
  shown.done_text = shown.finished && status.results_cleared ? RESULTS_CLEARED_TEXT : texts.done;
  if (shown.finished && !status.results_cleared && !status.scan_counts.empty()) {
    // Adds up the sources: two scanners with 52 companies each give "In all: 104 companies, ...".
    // The sum's source stays empty, as scan_counts_text does not use it.
    ScanCounts sum;
    for (const auto& counts : status.scan_counts) {
      sum.companies += counts.companies;
      sum.new_jobs += counts.new_jobs;
      sum.on_hold += counts.on_hold;
      sum.errors += counts.errors;
    }
    shown.summary_text = "In all: " + scan_counts_text(sum) + ".";
  }
  shown.job_count_text = with_thousands(status.job_count);
  shown.evaluated_count_text = with_thousands(status.evaluated_count);
  return shown;
}

ordered_json snapshot_json(const RunStatus& status) {
  ordered_json json;
  json["running"] = status.running;
  json["status"] = status.status;
  json["current_step"] = optional_json(status.current_step);
  json["error"] = optional_json(status.error);
  // Set up front so that a run without lines gives an empty array instead of null.
  json["output"] = ordered_json::array();
  for (const auto& line : status.output) json["output"].push_back(line_text(line));
  json["job_count"] = status.job_count;
  json["evaluated_count"] = status.evaluated_count;
  json["results_cleared"] = status.results_cleared;
  return json;
}

// Some values appear twice on purpose: "error" and "status" are raw, while "failure" and "state"
// follow the rules of shown_run and can differ from them.
ordered_json status_json(const RunStatus& status) {
  ordered_json json = snapshot_json(status);
  const ShownRun shown = shown_run(status);
  json["state"] = shown.state;
  json["state_label"] = shown.state_label;
  json["step_text"] = shown.step_text;
  json["percent"] = shown.percent ? ordered_json(*shown.percent) : ordered_json(nullptr);
  json["failure"] = optional_json(shown.failure);
  json["stopping"] = shown.stopping;
  json["finished"] = shown.finished;
  json["done_text"] = shown.done_text;
  json["summary_text"] = shown.summary_text;
  json["lines"] = ordered_json::array();
  for (const auto& line : status.output) {
    // The text goes out without its glyph, which has its own key; "output" holds the two joined.
    json["lines"].push_back({{"kind", kind_name(line.kind)}, {"glyph", glyph_of(line.kind)}, {"text", line.text}});
  }
  json["job_count_text"] = shown.job_count_text;
  json["evaluated_count_text"] = shown.evaluated_count_text;
  return json;
}

}  // namespace bw
