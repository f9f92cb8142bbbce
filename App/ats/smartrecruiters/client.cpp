/*
 * Reads SmartRecruiters postings over HTTP and turns the answers into JSON arrays, single postings
 * or counts. Listing, validation and probing share read_list, which rejects a failed or misshapen
 * answer before its content is used. Probing builds on validation, and validation on a one-posting
 * list request. One client instance, created on first use, serves every request here.
 */
#include "ats/smartrecruiters/client.h"

#include <algorithm>
#include <set>

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::smartrecruiters {

namespace {

ProviderClient& client() {
  static ProviderClient instance(
      {"smartrecruiters", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

const std::vector<std::string_view>& suffixes() {
  static const std::vector<std::string_view> list = redirect_host_suffixes("smartrecruiters");
  return list;
}

std::string postings_url(const SmartRecruitersBoard& board) {
  return std::string("https://") + API_HOST + "/v1/companies/" + percent_encode(board.company_identifier) + "/postings";
}

http::Response request(const std::string& url, const QueryParams& query = {}) {
  return client().rate_limited_judged("GET", with_query(url, query), "", suffixes());
}

std::optional<long long> whole_number(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !(it->is_number_integer() || it->is_number_unsigned())) return std::nullopt;
  return it->get<long long>();
}

// Brings both id forms to one text, so 42 and " 42 " count as the same posting in get_jobs. An id
// that is missing or of another type gives an empty text.
std::string id_text(const json& element) {
  auto it = element.find("id");
  if (it == element.end()) return {};
  if (it->is_string()) return trim(it->get<std::string>());
  if (it->is_number_integer() || it->is_number_unsigned()) return std::to_string(it->get<long long>());
  return {};
}

// After this returns, body is an object whose "content" is an array; callers index it without
// testing again.
json read_list(const http::Response& response) {
  http::require_success(response);
  json body = parse_json_body(response, "SmartRecruiters Posting API returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("SmartRecruiters Posting API returned an unexpected response.");
  auto content = body.find("content");
  if (content == body.end() || !content->is_array()) {
    throw http::DataError("SmartRecruiters Posting API returned no postings list.");
  }
  return body;
}

}  // namespace

json get_jobs(const SmartRecruitersBoard& board) {
  json kept = json::array();
  std::set<std::string> seen;
  const std::string url = postings_url(board);
  long long total = 0;  // 0: unknown
  // With totalFound 250 the offsets are 0, 100 and 200: 200 + 100 reaches 250, so the third page
  // is the last. MAX_PAGES bounds the walk when the total is unknown.
  for (int page = 0, offset = 0; page < MAX_PAGES; ++page, offset += PAGE_SIZE) {
    json body = read_list(request(url, {{"limit", std::to_string(PAGE_SIZE)}, {"offset", std::to_string(offset)}}));
    // The first page fixes the total for the whole walk; a missing or negative one becomes 0,
    // which turns the total test below off.
    if (page == 0) total = std::max(0LL, whole_number(body, "totalFound").value_or(0));
    json& content = body["content"];
    std::size_t added = 0;
    for (json& element : content) {
      if (!element.is_object()) continue;
      const std::string id = id_text(element);
      // Postings without an id cannot be compared, so they are kept even if they repeat.
      if (!id.empty() && !seen.insert(id).second) continue;
      kept.push_back(std::move(element));
      ++added;
    }
    // Moving elements out leaves the array's length unchanged, so empty() still describes the page
    // as received. A page that brings nothing new ends the walk, even if the total promises more.
    if (content.empty() || added == 0) break;
    if (total > 0 && offset + PAGE_SIZE >= total) break;
  }
  return kept;
}

json get_job(const SmartRecruitersBoard& board, const std::string& posting_id) {
  const http::Response response = request(postings_url(board) + "/" + percent_encode(posting_id));
  http::require_success(response);
  json body = parse_json_body(response, "SmartRecruiters posting detail returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("SmartRecruiters posting detail returned an unexpected response.");
  return body;
}

std::optional<std::size_t> validate_board_url(const std::string& url) {
  const auto board = parse_smartrecruiters_url(url);
  if (!board) return std::nullopt;
  return count_or_nothing([&]() -> std::optional<std::size_t> {
    // One posting is enough, as the count normally comes from totalFound; the length of this short
    // list is the fallback.
    const json body = read_list(request(postings_url(*board), {{"limit", "1"}, {"offset", "0"}}));
    if (auto total = whole_number(body, "totalFound")) return total < 0 ? 0 : static_cast<std::size_t>(*total);
    return body["content"].size();
  });
}

std::optional<std::string> probe_board(const std::string& url) {
  std::optional<std::string> name;
  if (auto board = parse_smartrecruiters_url(url)) name = board->company_identifier;
  // A URL the parser does not accept may still carry the company in its first path piece, so that
  // is tried, provided it has the form of an identifier.
  if (!name) name = first_path_component(url);
  if (!name || !is_smartrecruiters_identifier(*name)) return std::nullopt;
  const std::string candidate = smartrecruiters_board_url({*name});
  const auto count = validate_board_url(candidate);
  if (!count || *count < 1) return std::nullopt;
  return candidate;
}

}  // namespace bw::ats::smartrecruiters
