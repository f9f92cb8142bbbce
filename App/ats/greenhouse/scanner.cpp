/*
 * Describes Greenhouse to the shared scan as a set of fields and small lambdas, built once on
 * first use. A board's token lists its postings, a posting's id fetches the detail, and the detail
 * alone is mapped to a job.
 */
#include "ats/greenhouse/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/greenhouse/client.h"
#include "normalize/normalizer.h"

namespace bw::ats::greenhouse {

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "greenhouse";
    d.name = "Greenhouse";
    d.parse_url = text_parser(greenhouse_token);
    // Folding makes "Acme" and "acme" one board key; board_parameter does not fold.
    d.board_key = [](const json& p) { return folded(parameter_text(p)); };
    d.board_parameter = [](const json& p) { return parameter_text(p); };
    d.board_field = "token";
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.board_value); };
    d.id_field = "id";
    d.id_rule = IdentifierRule::ABSENT_OR_NULL;
    d.missing_id_message = "Greenhouse listing has no id";
    d.title_field = "title";
    // The list element is ignored because the token and the id are enough to address the detail.
    d.fetch_detail = [](BoardContext& board, const json&, const std::string& id) {
      return get_job(board.entry.board_value, id);
    };
    d.normalize = [](const json& detail, const BoardEntry&, const std::string&) { return greenhouse_to_job(detail); };
    d.listing_timeout_branch = true;
    d.board_count_with_separators = true;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("greenhouse"); }

}  // namespace bw::ats::greenhouse
