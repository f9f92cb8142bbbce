/*
 * Reads Ashby job boards through the public posting API. A hosted-board URL is reduced to its
 * first path piece, and that name becomes a path segment of the API address. Listing and
 * validation send the same request, and probing builds a hosted-board URL from a candidate name
 * and hands it on with the validator.
 */
#include "ats/ashby/client.h"

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::ashby {

namespace {

// Created on first use and shared by the calls here, so its pooled connections are reused.
ProviderClient& client() {
  static ProviderClient instance({"ashby", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

http::Response request_board(const std::string& job_board_name) {
  return client().get(std::string("https://") + API_HOST + "/posting-api/job-board/" + path_segment(job_board_name),
                      {{"includeCompensation", "true"}});
}

}  // namespace

std::optional<std::string> parse_ashby_url(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  // Compares the whole authority, so a port or user info makes the URL no match.
  if (to_lower_ascii(parts.authority) != BOARD_HOST) return std::nullopt;
  const auto pieces = path_pieces(parts.path);
  if (pieces.empty()) return std::nullopt;
  return pieces.front();
}

json get_jobs(const std::string& job_board_name) {
  static const std::string unexpected = "Ashby posting API returned an unexpected response.";
  const http::Response response = request_board(job_board_name);
  http::require_success(response);
  json body = parse_json_body(response, unexpected);
  if (!body.is_object()) throw http::DataError(unexpected);
  auto it = body.find("jobs");
  // Missing, null or empty ("", {} or []) all mean a board without postings.
  if (it == body.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()) ||
      (it->is_structured() && it->empty())) {
    return json::array();
  }
  if (!it->is_array()) throw http::DataError(unexpected);
  // Moves the array out of the local body, which saves copying full postings.
  return std::move(*it);
}

bool validate_board_url(const std::string& url) {
  const auto name = parse_ashby_url(url);
  if (!name) return false;
  try {
    return request_board(*name).status < 400;
  } catch (const http::Error&) {
    // A failed request counts as "not a board" instead of reaching the caller.
    return false;
  }
}

std::optional<std::string> probe_board(const std::string& url) {
  const auto name = first_path_component(url);
  if (!name) return std::nullopt;
  return probe_candidate(std::string("https://") + BOARD_HOST + "/" + *name, validate_board_url);
}

}  // namespace bw::ats::ashby
