/*
 * Reads a Personio board's XML feed into a JSON array of positions. A request builds the feed
 * address from board and language, and the reader checks the root element, converts each position
 * and drops repeated ids. Listing throws on a bad status or feed, validation turns the same fetch
 * into a count, and probing accepts a candidate board only when that count is at least 1.
 */
#include "ats/personio/client.h"

#include <pugixml.hpp>

#include <set>

#include "ats/common/client.h"
#include "ats/common/client_xml.h"
#include "foundation/text.h"

namespace bw::ats::personio {

namespace {

constexpr const char* UNEXPECTED = "Personio feed returned an unexpected response.";

ProviderClient& client() {
  static ProviderClient instance(
      {"personio", std::chrono::seconds(5), std::chrono::seconds(30), "application/xml, text/xml"});
  return instance;
}

const std::vector<std::string_view>& suffixes() {
  static const std::vector<std::string_view> list = redirect_host_suffixes("personio");
  return list;
}

json position_json(const pugi::xml_node& position) {
  json out = json::object();
  for (const pugi::xml_node& child : position.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string name = sanitize_utf8(child.name());
    // The first element of a name wins; later ones are dropped, not merged.
    if (out.contains(name)) continue;
    if (name == "additionalOffices") {
      json offices = json::array();
      // Tells two forms apart: office children are listed one by one, and without them the
      // element's own text is the single office. Office children that are all empty give an empty
      // array, with no fallback to the outer text.
      bool has_office = false;
      for (const pugi::xml_node& office : child.children("office")) {
        has_office = true;
        std::string text = xml_text(office);
        if (!text.empty()) offices.push_back(std::move(text));
      }
      if (!has_office) {
        std::string text = xml_text(child);
        if (!text.empty()) offices.push_back(std::move(text));
      }
      out[name] = std::move(offices);
    } else if (name == "jobDescriptions") {
      json blocks = json::array();
      for (const pugi::xml_node& block : child.children("jobDescription")) {
        blocks.push_back({{"name", xml_text(block.child("name"))}, {"value", xml_text(block.child("value"))}});
      }
      out[name] = std::move(blocks);
    } else {
      out[name] = xml_text(child);
    }
  }
  return out;
}

http::Response request(const PersonioBoard& board, const std::string& language) {
  return client().rate_limited_judged("GET", with_query(personio_board_url(board) + "/xml", {{"language", language}}),
                                      "", suffixes());
}

}  // namespace

json _read_personio_feed(std::string_view bytes) {
  pugi::xml_document document;
  // No parse_doctype: a DTD is skipped, and pugixml never loads or expands
  // entities beyond the predefined ones and character references.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute;
  // load_buffer parses its own copy, so the caller's bytes stay unchanged. Without parse_cdata,
  // text inside CDATA sections would be missing from the tree.
  const pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
  if (!result) throw http::DataError(UNEXPECTED);
  const pugi::xml_node root = document.document_element();
  // A well-formed document of another kind is refused here; otherwise it would pass as a feed with
  // no positions.
  if (!root || std::string_view(root.name()) != "workzag-jobs") throw http::DataError(UNEXPECTED);
  json positions = json::array();
  std::set<std::string> ids;
  for (const pugi::xml_node& node : root.children("position")) {
    json position = position_json(node);
    const auto id = position.find("id");
    // Only a non-empty id can mark a duplicate: ids "7", "7", "" and "" leave three positions, the
    // first "7" and both with an empty id.
    if (id != position.end() && id->is_string() && !id->get<std::string>().empty()) {
      if (!ids.insert(id->get<std::string>()).second) continue;
    }
    positions.push_back(std::move(position));
  }
  return positions;
}

json get_jobs(const PersonioBoard& board, const std::string& language) {
  const http::Response response = request(board, language);
  http::require_success(response);
  return _read_personio_feed(response.body);
}

std::optional<std::size_t> validate_board_url(const std::string& url) {
  const auto board = parse_personio_url(url);
  if (!board) return std::nullopt;
  return count_or_nothing([&]() -> std::optional<std::size_t> { return get_jobs(*board).size(); });
}

std::optional<std::string> probe_board(const std::string& url) {
  std::optional<std::string> name;
  if (auto board = parse_personio_url(url)) name = board->company;
  if (!name) {
    // When url is not a Personio board, its first path piece is tried as the company, so
    // "/Acme/jobs" gives "acme".
    if (auto first = first_path_component(url)) name = to_lower_ascii(*first);
  }
  if (!name || !is_personio_company(*name)) return std::nullopt;
  // Only the company is carried over, so the candidate is on this host even when url named
  // another.
  const std::string candidate = personio_board_url({*name, "jobs.personio.de"});
  const auto count = validate_board_url(candidate);
  if (!count || *count < 1) return std::nullopt;
  return candidate;
}

}  // namespace bw::ats::personio
