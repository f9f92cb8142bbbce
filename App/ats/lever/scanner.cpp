/*
 * Describes Lever to the shared scan, built once on first use. Account and API host together tell
 * boards apart, but list and detail requests go by the entry's URL, which the client parses again
 * to find the instance. The detail is then mapped together with the entry's name.
 */
#include "ats/lever/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/lever/client.h"
#include "normalize/normalizer.h"

namespace bw::ats::lever {

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "lever";
    d.name = "Lever";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_lever_url(url)) return json{{"account", board->account}, {"api_host", board->api_host}};
      return std::nullopt;
    };
    // The same account on the global and the EU instance are different boards.
    d.board_key = [](const json& p) {
      // Both parts are folded: account "Acme" gives ('api.lever.co', 'acme') on one instance and
      // ('api.eu.lever.co', 'acme') on the other.
      return "('" + folded(parameter_text(p, "api_host")) + "', '" + folded(parameter_text(p, "account")) + "')";
    };
    d.board_parameter = [](const json& p) { return parameter_text(p, "account"); };
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(entry.url); };
    d.id_field = "id";
    // An empty id would leave the detail address without a posting, so it counts as missing too.
    d.id_rule = IdentifierRule::EMPTY_OR_ABSENT;
    d.missing_id_message = "Lever posting has no id";
    d.title_field = "text";
    d.fetch_detail = [](BoardContext& board, const json&, const std::string& id) {
      return get_job(board.entry.url, id);
    };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      return lever_to_job(detail, entry.name);
    };
    d.listing_timeout_branch = false;
    d.board_count_with_separators = false;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("lever"); }

}  // namespace bw::ats::lever
