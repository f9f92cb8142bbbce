/*
 * Describes Ashby to the shared scan: how to read a board URL, list its postings and map them to
 * jobs. The list already holds full postings, so the detail step sends no request and hands the
 * list element on to the mapping.
 */
#include "ats/ashby/scanner.h"

#include "ats/ashby/client.h"
#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "normalize/normalizer.h"

namespace bw::ats::ashby {

const ScannerDescription& scanner_description() {
  // The lambda runs once, on the first call, and later calls return the same object.
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "ashby";
    d.name = "Ashby";
    d.parse_url = text_parser(parse_ashby_url);
    // The key folds the board name; the parameter below skips that step.
    d.board_key = [](const json& p) { return folded(parameter_text(p)); };
    d.board_parameter = [](const json& p) { return parameter_text(p); };
    d.board_field = "board_name";
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.board_value); };
    d.pre_test = ElementPreTest::SKIP_UNLISTED;
    d.id_field = "jobUrl";
    d.id_rule = IdentifierRule::EMPTY_OR_ABSENT;
    d.missing_id_message = "Ashby listing has no jobUrl";
    d.title_field = "title";
    d.fetch_detail = [](BoardContext&, const json& element, const std::string&) { return element; };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      return ashby_to_job(detail, entry.name);
    };
    d.listing_timeout_branch = false;
    d.board_count_with_separators = true;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("ashby"); }

}  // namespace bw::ats::ashby
