/*
 * Supplies the shared scan with Polymer's callbacks and settings in one description, built on
 * first use. Listing and detail both start from the entry's URL, so that URL must still parse as a
 * Polymer board; the stored organization parameter serves only to identify the board. Each
 * posting's detail is fetched by its id, and that answer, not the listing element, is what gets
 * mapped to a job.
 */
#include "ats/polymer/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/polymer/client.h"
#include "normalize/normalizer.h"

namespace bw::ats::polymer {

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "polymer";
    d.name = "Polymer";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_polymer_url(url)) return json{{"organization", board->organization}};
      return std::nullopt;
    };
    // The folded form is for comparing boards; board_parameter below keeps the spelling as stored.
    d.board_key = [](const json& p) { return folded(parameter_text(p, "organization")); };
    d.board_parameter = [](const json& p) { return parameter_text(p, "organization"); };
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.url); };
    d.id_field = "id";
    d.id_rule = IdentifierRule::EMPTY_OR_ABSENT;
    d.missing_id_message = "Polymer posting has no id";
    d.title_field = "title";
    d.fetch_detail = [](BoardContext& board, const json&, const std::string& id) {
      return get_job_detail(board.entry.url, id);
    };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      return polymer_to_job(detail, entry.name);
    };
    d.listing_timeout_branch = true;
    d.board_count_with_separators = false;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("polymer"); }

}  // namespace bw::ats::polymer
