/*
 * Fetches a Workable account's postings through one public endpoint, which returns the whole list
 * in a single answer. A URL is first reduced to its account; request_account then builds the
 * request for both listing and validation. Details are an option of that same request, not a
 * separate call per posting.
 */
#include "ats/workable/client.h"

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::workable {

namespace {

ProviderClient& client() {
  static ProviderClient instance({"workable", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

// Without details the query stays empty: the parameter is left out, not sent as "false".
http::Response request_account(const WorkableBoard& board, bool details) {
  QueryParams query;
  if (details) query.emplace_back("details", "true");
  return client().rate_limited_get(std::string("https://") + API_HOST + "/api/accounts/" + path_segment(board.account),
                                   query);
}

}  // namespace

std::optional<WorkableBoard> parse_workable_url(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  const std::string authority = to_lower_ascii(parts.authority);
  if (authority != APPLY_HOST && authority != std::string("www.") + APPLY_HOST) return std::nullopt;
  const auto pieces = path_pieces(parts.path);
  if (pieces.empty()) return std::nullopt;
  std::string account = trim_unicode(pieces.front());
  // "/j/<shortcode>" is a short link to one posting, not an account.
  if (account.empty() || account == "j") return std::nullopt;
  return WorkableBoard{std::move(account)};
}

json get_jobs(const std::string& url, bool details) {
  const WorkableBoard board = required_board(parse_workable_url(url), "Invalid Workable hosted job-board URL.");
  const http::Response response = request_account(board, details);
  http::require_success(response);
  json body = parse_json_body(response, "Workable public API returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("Workable public API returned an unexpected response.");
  auto it = body.find("jobs");
  if (it == body.end() || !it->is_array()) throw http::DataError("Workable public API returned no jobs list.");
  return std::move(*it);
}

std::optional<std::size_t> validate_board_url(const std::string& url) {
  const auto board = parse_workable_url(url);
  if (!board) return std::nullopt;
  // Asks for the detailed list, the same request that get_jobs makes when details is true.
  return count_or_nothing([&] { return count_listed(request_account(*board, true), "jobs"); });
}

// The host is not checked, so the first path piece of any URL is tried as an account on the apply
// host. For a short link that piece is "j", which validate_board_url turns down.
std::optional<std::string> probe_board(const std::string& url) {
  const auto account = first_path_component(url);
  if (!account) return std::nullopt;
  return probe_candidate(std::string("https://") + APPLY_HOST + "/" + *account, validate_board_url);
}

}  // namespace bw::ats::workable
