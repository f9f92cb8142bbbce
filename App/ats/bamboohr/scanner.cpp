/*
 * Describes BambooHR to the shared scan. The list gives only ids and titles to work from, so each
 * posting needs a second request for its detail, made with the board's URL and the posting's id,
 * before it is mapped to a job.
 */
#include "ats/bamboohr/scanner.h"

#include "ats/bamboohr/client.h"
#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "normalize/normalizer.h"

namespace bw::ats::bamboohr {

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "bamboohr";
    d.name = "BambooHR";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_bamboohr_url(url)) return json{{"company", board->company}};
      return std::nullopt;
    };
    // The company serves as both key and parameter, but only the key is folded.
    d.board_key = [](const json& p) { return folded(parameter_text(p, "company")); };
    d.board_parameter = [](const json& p) { return parameter_text(p, "company"); };
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.url); };
    d.id_field = "id";
    d.id_rule = IdentifierRule::ABSENT_OR_NULL;
    d.missing_id_message = "BambooHR posting has no id";
    d.title_field = "jobOpeningName";
    d.fetch_detail = [](BoardContext& board, const json&, const std::string& id) {
      return get_job_detail(board.entry.url, id);
    };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string& id) {
      // Passes the id on as a JSON string beside the detail, which is only the jobOpening object.
      return bamboohr_to_job(detail, entry.name, json(id));
    };
    d.listing_timeout_branch = true;
    d.board_count_with_separators = true;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("bamboohr"); }

}  // namespace bw::ats::bamboohr
