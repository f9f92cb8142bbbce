/*
 * Reads Greenhouse boards through one shared client. A hosted-board URL is reduced to its token,
 * and the token builds the API address for the list and, with a posting id added, for the detail.
 * The list and detail calls throw on a bad status, while validation turns that into false; probing
 * builds a candidate URL and passes it through the same validation.
 */
#include "ats/greenhouse/client.h"

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::greenhouse {

namespace {

ProviderClient& client() {
  static ProviderClient instance({"greenhouse", std::chrono::seconds(5), std::chrono::seconds(60), "application/json"});
  return instance;
}

const char* UNEXPECTED = "Greenhouse board API returned an unexpected response.";

std::string jobs_address(const std::string& board_token) {
  return std::string("https://") + API_HOST + "/v1/boards/" + path_segment(board_token) + "/jobs";
}

// A decoded list body must be an object with a "jobs" array.
json jobs_of(json body) {
  // The order matters: operator[] on a non-const body would add a null "jobs" to an object without
  // one, and would throw the JSON library's own error on an array, so both cases are ruled out
  // first.
  if (!body.is_object() || !body.contains("jobs") || !body["jobs"].is_array()) throw http::DataError(UNEXPECTED);
  return std::move(body["jobs"]);
}

}  // namespace

std::optional<std::string> greenhouse_token(const std::string& url) {
  const UrlParts parts = split_url(url);
  const std::string authority = to_lower_ascii(parts.authority);
  if (authority != BOARD_HOST && authority != JOB_BOARDS_HOST) return std::nullopt;
  std::string path = parts.path;
  const auto first = path.find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  // Outer slashes are dropped: for "//acme/" first is 2 and the last other character is at 5, so
  // substr(2, 4) gives "acme". A slash still left, as in "acme/jobs", means a deeper page.
  path = path.substr(first, path.find_last_not_of('/') - first + 1);
  if (path.empty() || path.find('/') != std::string::npos) return std::nullopt;
  return path;
}

json get_jobs(const std::string& board_token) {
  const http::Response response = client().get(jobs_address(board_token));
  http::require_success(response);
  return jobs_of(parse_json_body(response, UNEXPECTED));
}

json get_job(const std::string& board_token, const std::string& job_id) {
  const http::Response response = client().get(jobs_address(board_token) + "/" + path_segment(job_id),
                                               {{"content", "true"}, {"pay_transparency", "true"}});
  http::require_success(response);
  return parse_json_body(response, "Greenhouse job detail returned an unexpected response.");
}

bool validate_board_url(const std::string& url) {
  const auto token = greenhouse_token(url);
  if (!token) return false;
  json body;
  try {
    const http::Response response = client().get(jobs_address(*token));
    // Checked before decoding, so an error status gives false even with a JSON body.
    if (response.status >= 400) return false;
    body = parse_json_body(response, "");
  } catch (const http::Error&) {
    return false;  // a non-JSON body included
  }
  jobs_of(std::move(body));  // a JSON body of the wrong shape is the caller's to see
  return true;
}

std::optional<std::string> probe_board(const std::string& url) {
  const auto token = first_path_component(url);
  if (!token) return std::nullopt;
  return probe_candidate(std::string("https://") + JOB_BOARDS_HOST + "/" + *token, validate_board_url);
}

}  // namespace bw::ats::greenhouse
