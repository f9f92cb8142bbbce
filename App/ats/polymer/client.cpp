/*
 * Reads an organization's postings from Polymer's hire API, starting from the address of its
 * hosted board. Each public call first reduces that address to the organization name and builds
 * the API address from it; requests go through one shared client. The listing follows the page
 * numbers named in the answers and returns either the whole list or an exception, while validation
 * and probing look at the first answer only and give nothing instead of failing.
 */
#include "ats/polymer/client.h"

#include <set>

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::polymer {

namespace {

// Built on the first call and kept for the life of the program, so listing, detail and validation
// share one client and whatever request pacing it keeps.
ProviderClient& client() {
  static ProviderClient instance({"polymer", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

PolymerBoard parse_or_fail(const std::string& url) {
  return required_board(parse_polymer_url(url), "Invalid Polymer hosted job-board URL.");
}

std::string organization_address(const PolymerBoard& board) {
  return std::string("https://") + API_HOST + "/v1/hire/organizations/" + path_segment(board.organization) + "/jobs";
}

// A page number given as an integer or as digits.
std::optional<long long> page_number(const json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
  if (value.is_string()) return parse_int_strict(trim(value.get<std::string>()));
  return std::nullopt;
}

// The page the answer names next, when it names one.
std::optional<long long> next_page_of(const json& body) {
  auto meta = body.find("meta");
  if (meta == body.end() || !meta->is_object()) return std::nullopt;
  auto last = meta->find("is_last");
  // is_last set to true ends the walk even when next_page still holds a number.
  if (last != meta->end() && last->is_boolean() && last->get<bool>()) return std::nullopt;
  auto next = meta->find("next_page");
  if (next == meta->end() || next->is_null()) return std::nullopt;
  // Digits in a string work too: "3" gives 3. A value that cannot be read as a whole number counts
  // as no next page.
  return page_number(*next);
}

// Numeric ids pass, 0 included; among strings only the empty one is refused.
bool has_id(const json& element) {
  if (!element.is_object()) return false;
  auto id = element.find("id");
  if (id == element.end() || id->is_null()) return false;
  if (id->is_string()) return !id->get<std::string>().empty();
  return true;
}

}  // namespace

std::optional<PolymerBoard> parse_polymer_url(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  const std::string authority = to_lower_ascii(parts.authority);
  if (authority != BOARD_HOST && authority != std::string("www.") + BOARD_HOST) return std::nullopt;
  const auto pieces = path_pieces(parts.path);
  // The path must be the organization alone: /acme is a board, while /acme/42 has two pieces and
  // is refused.
  if (pieces.size() != 1) return std::nullopt;
  std::string organization = trim_unicode(pieces.front());
  if (organization.empty()) return std::nullopt;
  return PolymerBoard{std::move(organization)};
}

json get_jobs(const std::string& url) {
  static const std::string unexpected = "Polymer API returned an unexpected response.";
  const PolymerBoard board = parse_or_fail(url);
  const std::string address = organization_address(board);
  json jobs = json::array();
  std::set<long long> seen;
  QueryParams query;  // the first request names no page
  long long requested = 1;
  for (int count = 0;; ++count) {
    // Checked before the request, so 500 pages can be read and the error comes only when page 500
    // still names another.
    if (count >= MAX_PAGES) {
      throw http::DataError("Polymer API returned more than " + std::to_string(MAX_PAGES) + " pages of jobs.");
    }
    const http::Response response = client().rate_limited_get(address, query);
    http::require_success(response);
    json body = parse_json_body(response, unexpected);
    if (!body.is_object()) throw http::DataError(unexpected);
    auto items = body.find("items");
    if (items == body.end() || !items->is_array()) {
      throw http::DataError("Polymer API response did not contain a jobs list.");
    }
    // Elements are moved out of body, which is fine because only its meta member is read from here
    // on.
    for (auto& element : *items) {
      if (has_id(element)) jobs.push_back(std::move(element));
    }
    // Both the page asked for and the page the answer says it is count as
    // read, so a server that ignores "page" cannot keep the walk going.
    seen.insert(requested);
    if (auto meta = body.find("meta"); meta != body.end() && meta->is_object() && meta->contains("page")) {
      seen.insert(page_number((*meta)["page"]).value_or(requested));
    }
    // Boards longer than one page name their next page; reading only the
    // first answer would lose every posting after it.
    const auto next = next_page_of(body);
    if (!next) break;
    // Suppose page 1 names page 2, but the second answer calls itself page 1 and again names 2. By
    // then seen holds 1 and 2, so 2 is refused. Throwing, rather than breaking out, keeps a
    // partial list from passing as the complete one.
    if (*next < 1 || seen.count(*next)) throw http::DataError("Polymer API repeats a page of jobs.");
    requested = *next;
    // The query is replaced, not extended, so each later request carries exactly one page number.
    query = {{"page", std::to_string(requested)}};
  }
  return jobs;
}

json get_job_detail(const std::string& url, const std::string& job_id) {
  const PolymerBoard board = parse_or_fail(url);
  const http::Response response = client().rate_limited_get(organization_address(board) + "/" + path_segment(job_id));
  http::require_success(response);
  json body = parse_json_body(response, "Polymer job detail returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("Polymer job detail returned an unexpected response.");
  return body;
}

// Unlike get_jobs this sends a single request and does not follow next_page, so on a board with
// several pages the count is lower than the full listing.
std::optional<std::size_t> validate_board_url(const std::string& url) {
  const auto board = parse_polymer_url(url);
  if (!board) return std::nullopt;
  return count_or_nothing(
      [&] { return count_listed(client().rate_limited_get(organization_address(*board)), "items"); });
}

// The candidate is rebuilt on BOARD_HOST from the first path component, so the given address need
// not be a Polymer one. It is then tested with validate_board_url.
std::optional<std::string> probe_board(const std::string& url) {
  const auto organization = first_path_component(url);
  if (!organization) return std::nullopt;
  return probe_candidate(std::string("https://") + BOARD_HOST + "/" + *organization, validate_board_url);
}

}  // namespace bw::ats::polymer
