#include "ats/teamtailor/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/teamtailor/client.h"
#include "normalize/normalizer.h"

namespace bw::ats::teamtailor {

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "teamtailor";
    d.name = "Teamtailor";
    d.parse_url = text_parser(parse_teamtailor_url);
    d.board_key = [](const json& p) { return folded(parameter_text(p)); };
    d.board_parameter = [](const json& p) { return parameter_text(p); };
    d.board_field = "board_slug";
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.board_value); };
    d.pre_test = ElementPreTest::REQUIRE_OBJECT;
    d.id_field = "id";
    d.id_rule = IdentifierRule::EMPTY_OR_ABSENT;
    d.missing_id_message = "Teamtailor listing has no id";
    d.title_field = "title";
    d.fetch_detail = [](BoardContext&, const json& element, const std::string&) { return element; };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      return teamtailor_to_job(detail, entry.name);
    };
    d.listing_timeout_branch = false;
    d.board_count_with_separators = true;
    d.closing = ClosingStyle::SNAKE_CASE;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("teamtailor"); }

}  // namespace bw::ats::teamtailor
