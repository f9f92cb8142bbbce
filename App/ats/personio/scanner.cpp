/*
 * Supplies the shared scan with Personio's callbacks and settings in one description, built on
 * first use. A listing reads the company's feed, and the detail step hands each position back as
 * it is when it has text. Only a position without text can trigger another request, for the German
 * feed, whose result is kept in the board's context for the rest of that board. Company and domain
 * come from the entry's stored parameters, not from its address.
 */
#include "ats/personio/scanner.h"

#include "ats/common/scanner_parts.h"
#include "ats/common/scanner_worker.h"
#include "ats/personio/client.h"
#include "foundation/errors.h"
#include "foundation/text.h"
#include "normalize/board_mappings.h"

namespace bw::ats::personio {

namespace {

PersonioBoard board_of(const json& parameters) {
  using scanner_parts::parameter_text;
  return {parameter_text(parameters, "company"), parameter_text(parameters, "domain")};
}

// One block with a non-blank string value is enough. A block that is not an object yields end()
// from find, so it is passed over rather than failing.
bool has_description(const json& position) {
  const auto blocks = position.find("jobDescriptions");
  if (blocks == position.end() || !blocks->is_array()) return false;
  for (const json& block : *blocks) {
    const auto value = block.find("value");
    if (value != block.end() && value->is_string() && !is_blank(value->get<std::string>())) return true;
  }
  return false;
}

std::string id_of(const json& position) {
  const auto id = position.find("id");
  return id != position.end() && id->is_string() ? trim(id->get<std::string>()) : std::string();
}

// English positions without text take the German blocks (Personio's default
// language), read at most once per board and only when a listing needs it; a
// failed German read is remembered and leaves positions as they are.
json fetch_personio_detail(BoardContext& context, const json& position) {
  if (has_description(position)) return position;
  // An unset map means the German feed has not been tried; an empty one means it was tried and
  // gave nothing usable. That difference prevents a second request.
  if (!context.detail_map) {
    std::map<std::string, json> german;
    try {
      for (json& other : get_jobs(board_of(context.entry.parameters), "de")) {
        const std::string id = id_of(other);
        // emplace keeps the first position when ids repeat. Positions without text are left out,
        // so a hit in the map has blocks to copy.
        if (!id.empty() && has_description(other)) german.emplace(id, std::move(other));
      }
    } catch (const WorkerExit&) {
      // Passed on unchanged, so it is not recorded below as a failed German read.
      throw;
    } catch (const std::exception&) {
      german.clear();
    }
    context.detail_map = std::move(german);
  }
  const auto found = context.detail_map->find(id_of(position));
  if (found == context.detail_map->end()) return position;
  // Only the description blocks turn German; the other members stay as the listing gave them.
  json merged = position;
  merged["jobDescriptions"] = found->second["jobDescriptions"];
  return merged;
}

}  // namespace

const ScannerDescription& scanner_description() {
  static const ScannerDescription description = [] {
    using namespace scanner_parts;
    ScannerDescription d;
    d.key = "personio";
    d.name = "Personio";
    d.parse_url = [](const std::string& url) -> std::optional<json> {
      if (auto board = parse_personio_url(url)) return json{{"company", board->company}, {"domain", board->domain}};
      return std::nullopt;
    };
    d.board_key = [](const json& p) { return folded(parameter_text(p, "company")); };
    d.board_parameter = [](const json& p) { return parameter_text(p, "company"); };
    d.board_field = "board";
    d.board_field_in_records = false;
    d.list_jobs = [](const BoardEntry& entry) { return get_jobs(board_of(entry.parameters)); };
    d.id_field = "id";
    d.id_rule = IdentifierRule::BLANK_OR_ABSENT_TRIMMED;
    d.missing_id_message = "Personio position has no id";
    d.title_field = "name";
    d.fetch_detail = [](BoardContext& board, const json& element, const std::string&) {
      return fetch_personio_detail(board, element);
    };
    d.normalize = [](const json& detail, const BoardEntry& entry, const std::string&) {
      return personio_to_job(detail, board_of(entry.parameters), entry.name);
    };
    // Company acme and id 42 give acme/42; the domain plays no part.
    d.listing_key = [](const BoardEntry& entry, const std::string& id) {
      return board_of(entry.parameters).company + "/" + id;
    };
    d.listing_timeout_branch = false;
    d.board_count_with_separators = true;
    d.closing = ClosingStyle::PERF;
    return d;
  }();
  return description;
}

void main() { run_scanner_worker("personio"); }

}  // namespace bw::ats::personio
