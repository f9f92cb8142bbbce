/*
 * Describes Workable to the shared scan, with details served from one bulk request. The plain list
 * gives the shortcodes; the first detail asked for loads the detailed list into the board's
 * context, and later ones are looked up there. Both sides of the lookup are trimmed, so they must
 * stay trimmed alike.
 */
#include "ats/workable/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/workable/client.h"
#include "foundation/errors.h"
#include "foundation/http.h"
#include "normalize/normalizer.h"

namespace bw::ats::workable {

namespace {

// The details of all postings of an account come from one detailed list
// request, made at most once per board and only when a listing needs it; its
// failure is kept and repeated for the board's later listings.
json fetch_detailed_job(BoardContext& board, const std::string& listing_id) {
  // Tested before the map, since a failed load leaves no map and would otherwise be requested
  // again for each listing.
  if (board.detail_failure) std::rethrow_exception(board.detail_failure);
  if (!board.detail_map) {
    json detailed;
    try {
      detailed = get_jobs(board.entry.url, true);
    } catch (const WorkerExit&) {
      // An exit is not stored as a failure of the board; it passes straight through.
      throw;
    } catch (...) {
      board.detail_failure = std::current_exception();
      throw;
    }
    std::map<std::string, json> details;
    for (const json& element : detailed) {
      if (!element.is_object()) continue;
      // A missing shortcode is read as null and becomes an empty text, so the element is skipped
      // below and the load goes on.
      std::string shortcode = trim(string_or_empty(element.value("shortcode", json())));
      // Assignment lets the last element win if a shortcode occurs twice.
      if (!shortcode.empty()) details[shortcode] = element;
    }
    // Set once the loop is complete. An account without postings leaves an empty map, which still
    // counts as loaded.
    board.detail_map = std::move(details);
  }
  auto found = board.detail_map->find(trim(listing_id));
  if (found == board.detail_map->end()) {
    // Concerns this posting alone: the map stays in place and detail_failure unset, so other
    // listings are still served.
    throw http::DataError("Workable detailed response did not contain posting " + listing_id + ".");
  }
  return found->second;
}

}  // namespace

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "workable";
    d.name = "Workable";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_workable_url(url)) return json{{"account", board->account}};
      return std::nullopt;
    };
    d.board_key = [](const json& p) { return folded(parameter_text(p, "account")); };
    d.board_parameter = [](const json& p) { return parameter_text(p, "account"); };
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.url); };
    d.id_field = "shortcode";
    d.id_rule = IdentifierRule::BLANK_OR_ABSENT_TRIMMED;
    d.missing_id_message = "Workable posting has no shortcode";
    d.title_field = "title";
    d.fetch_detail = [](BoardContext& board, const json&, const std::string& id) {
      return fetch_detailed_job(board, id);
    };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      return workable_to_job(detail, entry.name);
    };
    d.listing_timeout_branch = true;
    d.board_count_with_separators = false;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("workable"); }

}  // namespace bw::ats::workable
