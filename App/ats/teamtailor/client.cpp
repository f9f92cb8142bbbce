#include "ats/teamtailor/client.h"

#include <set>

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::teamtailor {

namespace {

ProviderClient& client() {
  static ProviderClient instance(
      {"teamtailor", std::chrono::seconds(5), std::chrono::seconds(30), "application/feed+json, application/json"});
  return instance;
}

std::string first_page(const std::string& slug) { return "https://" + slug + "." + DOMAIN + "/jobs.json"; }

}  // namespace

std::optional<std::string> parse_teamtailor_url(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  const std::string ending = std::string(".") + DOMAIN;
  const std::string& host = parts.host;
  if (host.size() <= ending.size() || host.compare(host.size() - ending.size(), ending.size(), ending) != 0) {
    return std::nullopt;
  }
  const auto pieces = path_pieces(parts.path);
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
    if (count >= MAX_FEED_PAGES) {
      throw http::DataError("Teamtailor public feed has more than " + std::to_string(MAX_FEED_PAGES) + " pages.");
    }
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
