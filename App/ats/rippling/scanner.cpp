/*
 * Plugs Rippling into the shared scan by filling one description with settings and callbacks. A
 * board URL is reduced to its slug, which supplies the board key and parameter. Listing and detail
 * requests start from the entry's URL instead, and each detail is then mapped by rippling_to_job,
 * which needs neither the entry nor the id.
 */
#include "ats/rippling/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/rippling/client.h"
#include "normalize/normalizer.h"

namespace bw::ats::rippling {

const ScannerDescription& scanner_description() {
  // Built by the lambda on the first call and shared afterwards, so the returned reference stays
  // valid between calls.
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "rippling";
    d.name = "Rippling";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_rippling_url(url)) return json{{"slug", board->slug}};
      return std::nullopt;
    };
    d.board_key = [](const json& p) { return folded(parameter_text(p, "slug")); };
    d.board_parameter = [](const json& p) { return parameter_text(p, "slug"); };
    d.board_field = "slug";
    d.board_field_in_records = false;
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.url); };
    d.id_field = "uuid";
    d.id_rule = IdentifierRule::EMPTY_OR_ABSENT;
    d.missing_id_message = "Rippling posting has no uuid";
    d.title_field = "name";
    d.fetch_detail = [](BoardContext& board, const json&, const std::string& id) {
      return get_job(board.entry.url, id);
    };
    d.normalize = [](const json& detail, const BoardEntry&, const std::string&) { return rippling_to_job(detail); };
    d.listing_timeout_branch = false;
    d.board_count_with_separators = false;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("rippling"); }

}  // namespace bw::ats::rippling
