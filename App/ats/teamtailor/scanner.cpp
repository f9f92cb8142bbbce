/*
 * Describes Teamtailor to the shared scan and fills in workplaces that the JSON feed leaves open.
 * No posting has a detail request of its own: the listing element serves as the detail, with an
 * RSS value added when one is found. That value travels from fetch_detail to normalize inside the
 * detail's JSON. The RSS values are kept in the board's context, so its later listings reuse them.
 */
#include "ats/teamtailor/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/teamtailor/client.h"
#include "foundation/errors.h"
#include "normalize/normalizer.h"

namespace bw::ats::teamtailor {

namespace {

// Member added to a copy of the listing to carry the RSS text to normalize, which reads it under
// the same name.
constexpr const char* RSS_REMOTE = "_teamtailor_rss_remote";

// Runs the real mapping and looks at its workplace alone, so the test cannot drift from what
// normalize will find. True means that the RSS feed is not needed.
bool json_names_workplace(const json& element) {
  try {
    return teamtailor_to_job(element, "").workplace_type != WORKPLACE_UNKNOWN;
  } catch (const std::exception&) {
    return true;  // the mapping itself will report the item
  }
}

// JSON items carry no workplace, the RSS feed does: read once per board, only
// when a listing needs it, a failure leaving workplaces unknown.
json fetch_teamtailor_detail(BoardContext& context, const json& element) {
  if (!element.is_object() || json_names_workplace(element)) return element;
  // An absent map means the feed has not been read yet. An empty one counts as read, so a failed
  // feed is not requested again for the next listing.
  if (!context.detail_map) {
    std::map<std::string, json> values;
    try {
      for (auto& [key, value] : get_rss_remote_values(context.entry.board_value)) values.emplace(key, value);
    } catch (const WorkerExit&) {
      // A worker exit must leave the scan and not be taken for a feed failure.
      throw;
    } catch (const std::exception&) {
      values.clear();
    }
    context.detail_map = std::move(values);
  }
  // The first key with an RSS value decides; if none matches, the element goes on unchanged.
  for (const std::string& key : rss_lookup_keys(element)) {
    const auto found = context.detail_map->find(key);
    if (found == context.detail_map->end()) continue;
    json detail = element;
    detail[RSS_REMOTE] = found->second;
    return detail;
  }
  return element;
}

}  // namespace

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
    d.fetch_detail = [](BoardContext& board, const json& element, const std::string&) {
      return fetch_teamtailor_detail(board, element);
    };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      Job job = teamtailor_to_job(detail, entry.name);
      const auto remote = detail.find(RSS_REMOTE);
      // The RSS value fills a gap and does not override a workplace found in the JSON.
      if (job.workplace_type == WORKPLACE_UNKNOWN && remote != detail.end() && remote->is_string()) {
        job.workplace_type = teamtailor_rss_workplace(remote->get<std::string>());
      }
      return job;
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
