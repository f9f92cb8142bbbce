/*
 * Lists and reads job openings from a company's BambooHR careers page. Each request function
 * parses the page URL again and builds its address from the company found there. The answers are
 * checked layer by layer before the wanted part is moved out. Validation counts a listing, and
 * probing turns a host label or path piece into a careers URL to validate.
 */
#include "ats/bamboohr/client.h"

#include <algorithm>
#include <cctype>

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::bamboohr {

namespace {

ProviderClient& client() {
  static ProviderClient instance({"bamboohr", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

// The request functions go through here, so their addresses come from a parsed company and not
// from the URL as given.
BambooHRBoard parse_or_fail(const std::string& url) {
  return required_board(parse_bamboohr_url(url), "Invalid BambooHR public careers URL.");
}

const std::string& ending() {
  static const std::string text = std::string(".") + DOMAIN;
  return text;
}

bool ends_with_domain(const std::string& host) {
  // The host must be longer than the ending: "acme.bamboohr.com" passes, while ".bamboohr.com" has
  // no company and fails.
  return host.size() > ending().size() && host.compare(host.size() - ending().size(), ending().size(), ending()) == 0;
}

}  // namespace

std::optional<BambooHRBoard> parse_bamboohr_url(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  if (!ends_with_domain(parts.host)) return std::nullopt;
  std::string company = trim_unicode(parts.host.substr(0, parts.host.size() - ending().size()));
  // For "a.b.bamboohr.com" the part before the ending is "a.b", and its dot makes it no company.
  if (company.empty() || company.find('.') != std::string::npos || company == "www") return std::nullopt;
  const auto pieces = path_pieces(parts.path);
  // Exactly one piece, so "/careers/" passes but the address of a single posting, "/careers/12",
  // does not.
  if (pieces.size() != 1 || pieces.front() != "careers") return std::nullopt;
  return BambooHRBoard{std::move(company)};
}

std::string careers_address(const BambooHRBoard& board) {
  // The company is a host label: no path characters can get in.
  return "https://" + board.company + ending() + "/careers";
}

json get_jobs(const std::string& url) {
  const BambooHRBoard board = parse_or_fail(url);
  const http::Response response = client().rate_limited_get(careers_address(board) + "/list");
  http::require_success(response);
  json body = parse_json_body(response, "BambooHR API returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("BambooHR API returned an unexpected response.");
  auto result = body.find("result");
  if (result == body.end() || !result->is_array()) {
    throw http::DataError("BambooHR API response did not contain a jobs list.");
  }
  json openings = json::array();
  for (auto& element : *result) {
    // An opening without an id is dropped, because the detail address is built from the id. The
    // contains test comes first, since operator[] on a missing key would add it.
    if (element.is_object() && element.contains("id") && !element["id"].is_null()) {
      openings.push_back(std::move(element));
    }
  }
  return openings;
}

json get_job_detail(const std::string& url, const std::string& job_id) {
  const BambooHRBoard board = parse_or_fail(url);
  const http::Response response =
      client().rate_limited_get(careers_address(board) + "/" + path_segment(job_id) + "/detail");
  http::require_success(response);
  json body = parse_json_body(response, "BambooHR job detail returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("BambooHR job detail returned an unexpected response.");
  auto result = body.find("result");
  if (result == body.end() || !result->is_object()) {
    throw http::DataError("BambooHR job detail did not contain a result object.");
  }
  auto opening = result->find("jobOpening");
  if (opening == result->end() || !opening->is_object()) {
    throw http::DataError("BambooHR job detail did not contain a job opening.");
  }
  return std::move(*opening);
}

std::optional<std::size_t> validate_board_url(const std::string& url) {
  // Counts what get_jobs keeps, so elements without an id are not in the number.
  return count_or_nothing([&] { return get_jobs(url).size(); });
}

std::optional<std::string> probe_board(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  std::string name;
  if (ends_with_domain(parts.host)) {
    name = parts.host.substr(0, parts.host.size() - ending().size());
  } else {
    auto first = first_path_component(url);
    if (!first) return std::nullopt;
    name = *first;
  }
  name = trim_unicode(name);
  if (name.empty() || name.find('.') != std::string::npos) return std::nullopt;
  // A path piece becomes a host label here: "user@host" or "host:port" would
  // send the probe, and the saved URL, somewhere else.
  const auto label_char = [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; };
  if (!std::all_of(name.begin(), name.end(), label_char)) return std::nullopt;
  return probe_candidate("https://" + name + ending() + "/careers", validate_board_url);
}

}  // namespace bw::ats::bamboohr
