/*
 * Lists and reads Lever postings from the global or the EU instance. A board URL is parsed into an
 * account and the API host matching its board host, and request addresses are built from that
 * pair. Listing walks pages until a short one, validation asks for a single posting, and probing
 * tries that validation on one instance after the other.
 */
#include "ats/lever/client.h"

#include <functional>
#include <set>

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::lever {

namespace {

ProviderClient& client() {
  static ProviderClient instance({"lever", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

LeverBoard parse_or_fail(const std::string& url) {
  return required_board(parse_lever_url(url), "Invalid Lever hosted job-board URL.");
}

std::string list_address(const LeverBoard& board) {
  return "https://" + board.api_host + "/v0/postings/" + path_segment(board.account);
}

std::optional<std::size_t> validate_board(const std::string& url) {
  const auto board = parse_lever_url(url);
  if (!board) return std::nullopt;
  return count_or_nothing([&] {
    return count_listed(
        client().rate_limited_get(list_address(*board), {{"mode", "json"}, {"skip", "0"}, {"limit", "1"}}));
  });
}

}  // namespace

std::optional<LeverBoard> parse_lever_url(const std::string& url) {
  // Only the host is lowercased; the account keeps its case. The authority is compared whole, so a
  // port makes the URL fail.
  const UrlParts parts = split_url(trim_unicode(url));
  const std::string authority = to_lower_ascii(parts.authority);
  std::string api_host;
  if (authority == BOARD_HOST) {
    api_host = API_HOST;
  } else if (authority == EU_BOARD_HOST) {
    api_host = EU_API_HOST;
  } else {
    return std::nullopt;
  }
  const auto pieces = path_pieces(parts.path);
  if (pieces.size() != 1) return std::nullopt;
  std::string account = trim_unicode(pieces.front());
  if (account.empty()) return std::nullopt;
  return LeverBoard{std::move(account), std::move(api_host)};
}

json get_jobs(const std::string& url) {
  const LeverBoard board = parse_or_fail(url);
  const std::string address = list_address(board);
  json postings = json::array();
  // Digests of the full pages read: a server that ignores skip sends one of
  // them again (the same page, or a cycle of a few).
  std::set<std::size_t> full_pages;
  // Each page starts where the last one ended: a board of 230 postings is read with skip 0, 100
  // and 200, giving 100, 100 and 30. With exactly 200 postings the third page is empty and ends
  // the loop.
  for (int page = 0;; ++page) {
    // Tested before the request, so no more than 250 pages are fetched; throwing discards what was
    // gathered instead of returning a partial list.
    if (page >= MAX_PAGES) {
      throw http::DataError("Lever API returned more than " + std::to_string(MAX_PAGES) + " pages of postings.");
    }
    const http::Response response = client().rate_limited_get(
        address, {{"mode", "json"}, {"skip", std::to_string(page * PAGE_SIZE)}, {"limit", std::to_string(PAGE_SIZE)}});
    http::require_success(response);
    json body = parse_json_body(response, "Lever API returned an unexpected response.");
    if (!body.is_array()) throw http::DataError("Lever API returned an unexpected response.");
    const std::size_t count = body.size();
    // A short page is not recorded, since it ends the loop anyway. insert reports false for a
    // digest already in the set, and keeping digests avoids holding the page bodies.
    if (count >= static_cast<std::size_t>(PAGE_SIZE) &&
        !full_pages.insert(std::hash<std::string>{}(response.body)).second) {
      throw http::DataError("Lever API returned the same page of postings twice.");
    }
    for (auto& posting : body) postings.push_back(std::move(posting));
    if (count < static_cast<std::size_t>(PAGE_SIZE)) break;
  }
  return postings;
}

json get_job(const std::string& url, const std::string& posting_id) {
  const LeverBoard board = parse_or_fail(url);
  const http::Response response = client().rate_limited_get(list_address(board) + "/" + path_segment(posting_id));
  http::require_success(response);
  json body = parse_json_body(response, "Lever job detail returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("Lever job detail returned an unexpected response.");
  return body;
}

std::optional<std::size_t> validate_board_url(const std::string& url) { return validate_board(url); }

std::optional<std::string> probe_board(const std::string& url) {
  const auto account = first_path_component(url);
  if (!account) return std::nullopt;
  // The host in the candidate decides which API is asked, and the first success ends the search,
  // so an account present on both instances gets its global URL.
  for (const char* host : {BOARD_HOST, EU_BOARD_HOST}) {
    if (auto found = probe_candidate(std::string("https://") + host + "/" + *account, validate_board_url)) return found;
  }
  return std::nullopt;
}

}  // namespace bw::ats::lever
