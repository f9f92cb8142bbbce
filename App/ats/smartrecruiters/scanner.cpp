/*
 * Describes SmartRecruiters to the shared scan: how a URL becomes board parameters, how postings
 * are listed and fetched, and how a detail becomes a job. The company identifier is the link
 * between the steps. parse_url stores it under "company_identifier", and the key, list and detail
 * callbacks read it back under that same name, so the name must change in all of them together.
 */
#include "ats/smartrecruiters/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/smartrecruiters/client.h"
#include "normalize/board_mappings.h"

namespace bw::ats::smartrecruiters {

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "smartrecruiters";
    d.name = "SmartRecruiters";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_smartrecruiters_url(url)) return json{{"company_identifier", board->company_identifier}};
      return std::nullopt;
    };
    d.board_key = [](const json& p) { return folded(parameter_text(p, "company_identifier")); };
    d.board_parameter = [](const json& p) { return parameter_text(p, "company_identifier"); };
    d.board_field = "board";
    d.board_field_in_records = false;
    // The board is rebuilt from the stored parameters, so the entry's URL is not parsed again for
    // listing or details.
    d.list_jobs = [](const BoardEntry& entry) {
      return get_jobs({parameter_text(entry.parameters, "company_identifier")});
    };
    d.id_field = "id";
    d.id_rule = IdentifierRule::BLANK_OR_ABSENT_TRIMMED;
    d.missing_id_message = "SmartRecruiters posting has no id";
    d.title_field = "name";
    d.fetch_detail = [](BoardContext& board, const json&, const std::string& id) {
      return get_job({parameter_text(board.entry.parameters, "company_identifier")}, id);
    };
    // The entry's name goes into the mapping beside the detail, whereas the posting id is not
    // needed there.
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      return smartrecruiters_to_job(detail, entry.name);
    };
    d.empty_list_note =
        "    NOTE: SmartRecruiters listed no postings for {name}. If the company has open jobs, check its board URL.";
    d.listing_timeout_branch = true;
    d.board_count_with_separators = true;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("smartrecruiters"); }

}  // namespace bw::ats::smartrecruiters
