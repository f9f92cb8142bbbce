/*
 * Reads a Teamtailor board from two feeds: the JSON feed for the postings and the RSS feed for
 * their remote values. The two are joined by text keys, so _read_rss_remote_values and
 * rss_lookup_keys must normalise links and job numbers in the same way. The JSON walk follows
 * next_url until there is none, and an error on a later page discards what was collected.
 * Validation and probing look at the first JSON page alone.
 */
#include "ats/teamtailor/client.h"

#include <pugixml.hpp>

#include <cctype>
#include <set>

#include "ats/common/client.h"
#include "ats/common/client_xml.h"
#include "foundation/text.h"

namespace bw::ats::teamtailor {

namespace {

ProviderClient& client() {
  static ProviderClient instance(
      {"teamtailor", std::chrono::seconds(5), std::chrono::seconds(30), "application/feed+json, application/json"});
  return instance;
}

std::string first_page(const std::string& slug) { return "https://" + slug + "." + DOMAIN + "/jobs.json"; }

// "1234567" of ".../jobs/1234567-backend-engineer".
std::string job_number(const std::string& url) {
  const UrlParts parts = split_url(url);
  const auto pieces = path_pieces(parts.path);
  // Testing i + 1 keeps the following piece in range and also copes with an empty path. A "jobs"
  // piece not followed by digits does not end the search.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i] != "jobs") continue;
    const std::string& piece = pieces[i + 1];
    std::size_t digits = 0;
    while (digits < piece.size() && std::isdigit(static_cast<unsigned char>(piece[digits]))) ++digits;
    if (digits > 0) return piece.substr(0, digits);
  }
  return {};
}

// Both sides of the RSS lookup pass through here, so ".../jobs/12-dev/" and ".../jobs/12-dev" meet
// under one key.
std::string without_trailing_slash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::map<std::string, std::string> _read_rss_remote_values(std::string_view bytes) {
  pugi::xml_document document;
  // CDATA has to be asked for, or pugixml drops text wrapped in it. The doctype option is left
  // out, so a DTD does not become a node.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
  if (!document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto)) {
    throw http::DataError("Teamtailor RSS feed returned an unexpected response.");
  }
  const pugi::xml_node channel = document.child("rss").child("channel");
  if (!channel) throw http::DataError("Teamtailor RSS feed returned an unexpected response.");
  std::map<std::string, std::string> values;
  for (const pugi::xml_node& item : channel.children("item")) {
    // pugixml does not resolve namespaces: the element is matched by its literal prefix and name.
    const pugi::xml_node remote = item.child("teamtailor:remote");
    if (!remote) continue;
    const std::string value = xml_text(remote);
    for (const std::string& key :
         {without_trailing_slash(xml_text(item.child("link"))), without_trailing_slash(xml_text(item.child("guid")))}) {
      if (key.empty()) continue;
      // emplace keeps an existing entry, so the first item wins when two share a key. A link
      // ending in "/jobs/123-dev/" stores its value under the link without the slash and under
      // "123".
      values.emplace(key, value);
      const std::string number = job_number(key);
      if (!number.empty()) values.emplace(number, value);
    }
  }
  return values;
}

// Keys come in order of preference: the full url, the job number in it, then the id. An item that
// is not an object gives no keys.
std::vector<std::string> rss_lookup_keys(const json& item) {
  std::vector<std::string> keys;
  if (!item.is_object()) return keys;
  const auto url = item.find("url");
  if (url != item.end() && url->is_string()) {
    const std::string text = without_trailing_slash(trim_unicode(url->get<std::string>()));
    if (!text.empty()) keys.push_back(text);
    const std::string number = job_number(text);
    if (!number.empty()) keys.push_back(number);
  }
  const auto id = item.find("id");
  if (id != item.end()) {
    // A numeric id is written as its JSON text, so 123 becomes "123" and can match a job number
    // taken from an RSS link.
    std::string text = id->is_string() ? trim_unicode(id->get<std::string>()) : (id->is_number() ? id->dump() : "");
    if (!text.empty()) keys.push_back(text);
  }
  return keys;
}

std::map<std::string, std::string> get_rss_remote_values(const std::string& board_slug) {
  const http::Response response = client().get("https://" + board_slug + "." + DOMAIN + "/jobs.rss");
  http::require_success(response);
  return _read_rss_remote_values(response.body);
}

std::optional<std::string> parse_teamtailor_url(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  const std::string ending = std::string(".") + DOMAIN;
  const std::string& host = parts.host;
  // The length test demands at least one character before the ending and keeps the subtraction
  // after it from wrapping around.
  if (host.size() <= ending.size() || host.compare(host.size() - ending.size(), ending.size(), ending) != 0) {
    return std::nullopt;
  }
  const auto pieces = path_pieces(parts.path);
  // The path must be exactly "jobs"; the URL of a single posting has a further piece and gives
  // nothing.
  if (pieces.size() != 1 || pieces.front() != "jobs") return std::nullopt;
  std::string slug = trim_unicode(host.substr(0, host.size() - ending.size()));
  if (slug.empty()) return std::nullopt;
  return slug;
}

json get_jobs(const std::string& board_slug) {
  json items = json::array();
  std::set<std::string> seen;
  std::string page = first_page(board_slug);
  for (int count = 0;; ++count) {
    // Reached when page 500 has named yet another page. Throwing here means a caller does not
    // mistake a cut-off list for the whole board.
    if (count >= MAX_FEED_PAGES) {
      throw http::DataError("Teamtailor public feed has more than " + std::to_string(MAX_FEED_PAGES) + " pages.");
    }
    // Addresses are recorded before they are requested, the first page included, so a loop is
    // noticed without fetching a page twice.
    if (!seen.insert(page).second) throw http::DataError("Teamtailor public feed repeats a page: " + page);
    const http::Response response = client().get(page);
    http::require_success(response);
    json body = parse_json_body(response, "Teamtailor public feed returned an unexpected response.");
    if (!body.is_object()) throw http::DataError("Teamtailor public feed returned an unexpected response.");
    auto it = body.find("items");
    if (it == body.end() || !it->is_array()) throw http::DataError("Teamtailor public feed returned no job items.");
    for (auto& item : *it) items.push_back(std::move(item));
    auto next = body.find("next_url");
    if (next == body.end() || !next->is_string()) break;
    page = trim_unicode(next->get<std::string>());
    if (page.empty()) break;
  }
  return items;
}

bool validate_board_url(const std::string& url) {
  const auto slug = parse_teamtailor_url(url);
  if (!slug) return false;
  try {
    // The status decides alone; the body is not parsed, so a feed that validates can still fail in
    // get_jobs.
    return client().get(first_page(*slug)).status < 400;
  } catch (const http::Error&) {
    return false;
  }
}

std::optional<std::string> probe_board(const std::string& url) {
  const auto slug = parse_teamtailor_url(url);
  if (!slug) return std::nullopt;
  return probe_candidate("https://" + *slug + "." + DOMAIN + "/jobs", validate_board_url);
}

}  // namespace bw::ats::teamtailor
