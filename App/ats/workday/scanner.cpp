/*
 * Describes Workday to the shared scan as a set of callbacks and settings, and starts the worker
 * under the same key. Board parameters travel as JSON: parse_url produces them through board_json,
 * and the other callbacks rebuild a WorkdayBoard with board_of when they need one. A detail is
 * fetched per listing element and paired with that element, and normalize takes the pair apart
 * again.
 */
#include "ats/workday/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/workday/client.h"
#include "foundation/errors.h"
#include "foundation/http.h"
#include "normalize/board_mappings.h"

namespace bw::ats::workday {

namespace {

json board_json(const WorkdayBoard& board) {
  // The member names must match those board_of reads. The letter is wrapped in a string because
  // json would store a bare char as a number.
  return json{{"host_form", std::string(1, board.host_form)},
              {"pod", board.pod},
              {"tenant", board.tenant},
              {"site", board.site}};
}

WorkdayBoard board_of(const json& parameters) {
  using scanner_parts::parameter_text;
  WorkdayBoard board;
  const std::string form = parameter_text(parameters, "host_form");
  // Text other than "B" falls back to form 'A'.
  board.host_form = form == "B" ? 'B' : 'A';
  board.pod = parameter_text(parameters, "pod");
  board.tenant = parameter_text(parameters, "tenant");
  board.site = parameter_text(parameters, "site");
  return board;
}

// A detail that still answers 429 after its repeat suspends the board's
// other details for this scan; they wait for the next one.
json fetch_workday_detail(BoardContext& context, const json& element) {
  if (context.detail_failure) std::rethrow_exception(context.detail_failure);
  const auto path = element.find("externalPath");
  // A missing or non-string path becomes empty text, so the lookup itself does not throw.
  const std::string external =
      path != element.end() && path->is_string() ? workday_external_path(path->get<std::string>()) : "";
  try {
    return json{{"detail", get_job(board_of(context.entry.parameters), external)}, {"listing", element}};
  } catch (const http::HttpStatusError& failure) {
    // Other statuses, such as 404, are not kept, so they fail this posting alone.
    if (failure.status() == 429) context.detail_failure = std::current_exception();
    throw;
  }
}

}  // namespace

const ScannerDescription& scanner_description() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const ScannerDescription description = [] {
    ScannerDescription d;
    d.key = "workday";
    d.name = "Workday";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_workday_url(url)) return board_json(*board);
      return std::nullopt;
    };
    d.board_key = [](const json& p) { return workday_board_key(board_of(p)); };
    d.board_parameter = [](const json& p) { return board_of(p).tenant; };
    d.board_field = "board";
    d.board_field_in_records = false;
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(board_of(entry.parameters)); };
    d.id_field = "externalPath";
    d.id_rule = IdentifierRule::BLANK_OR_ABSENT_TRIMMED;
    d.missing_id_message = "Workday posting has no externalPath";
    d.title_field = "title";
    d.fetch_detail = [](BoardContext& board, const json& element, const std::string&) {
      return fetch_workday_detail(board, element);
    };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      // The listing element travels inside the detail the scan hands over.
      return workday_to_job(detail.at("detail"), detail.at("listing"), board_of(entry.parameters), entry.name);
    };
    d.listing_key = [](const BoardEntry& entry, const std::string& id) {
      return workday_listing_id(board_of(entry.parameters), workday_external_path(id));
    };
    d.listing_timeout_branch = true;
    d.board_count_with_separators = true;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("workday"); }

}  // namespace bw::ats::workday
