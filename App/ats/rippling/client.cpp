/*
 * Reads a company's postings from Rippling's job-board API, starting from the address of its
 * hosted board. The address is reduced to a slug, from which the API addresses for the list and
 * for one posting are built. The listing is a single request without paging, and validation counts
 * that same filtered list, so the two agree on what a posting is. Listing and detail throw on a
 * bad answer, while validation and probing give nothing.
 */
#include "ats/rippling/client.h"

#include "ats/common/client.h"
#include "foundation/text.h"

namespace bw::ats::rippling {

namespace {

ProviderClient& client() {
  static ProviderClient instance({"rippling", std::chrono::seconds(5), std::chrono::seconds(30), "application/json"});
  return instance;
}

RipplingBoard parse_or_fail(const std::string& url) {
  return required_board(parse_rippling_url(url), "Invalid Rippling hosted job-board URL.");
}

std::string board_address(const RipplingBoard& board) {
  return std::string("https://") + API_HOST + "/platform/api/ats/v1/board/" + path_segment(board.slug) + "/jobs";
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "en" or "en-GB": two ASCII letters, optionally "-" and two more.
bool is_language_tag(const std::string& text) {
  // Reads two characters without a bounds check, so the size tests below must come before each
  // call.
  auto letters = [&](std::size_t from) { return is_ascii_letter(text[from]) && is_ascii_letter(text[from + 1]); };
  if (text.size() == 2) return letters(0);
  return text.size() == 5 && letters(0) && text[2] == '-' && letters(3);
}

}  // namespace

std::optional<RipplingBoard> parse_rippling_url(const std::string& url) {
  const UrlParts parts = split_url(trim_unicode(url));
  if (parts.host != BOARD_HOST) return std::nullopt;
  const auto pieces = path_pieces(parts.path);
  // The last piece must be "jobs" in any letter case, which leaves the slug and an optional
  // language before it.
  if (pieces.empty() || to_lower_ascii(pieces.back()) != "jobs") return std::nullopt;
  std::string slug;
  if (pieces.size() == 2) {
    slug = trim_unicode(pieces[0]);
  } else if (pieces.size() == 3) {
    // /en-GB/acme/jobs gives acme, as /acme/jobs does; /careers/acme/jobs is refused because its
    // first piece is no language tag.
    if (!is_language_tag(trim_unicode(pieces[0]))) return std::nullopt;
    slug = trim_unicode(pieces[1]);
  } else {
    return std::nullopt;
  }
  if (slug.empty()) return std::nullopt;
  return RipplingBoard{std::move(slug)};
}

json get_jobs(const std::string& url) {
  const RipplingBoard board = parse_or_fail(url);
  const http::Response response = client().get(board_address(board));
  http::require_success(response);
  const json body = parse_json_body(response, "Rippling public API returned an unexpected response.");
  if (!body.is_array()) throw http::DataError("Rippling public API returned an unexpected response.");
  json postings = json::array();
  for (const auto& element : body) {
    if (!element.is_object()) continue;
    auto uuid = element.find("uuid");
    if (uuid == element.end() || uuid->is_null()) continue;
    // A uuid that is not a string is tested in its JSON form, so the number 7 becomes "7" and
    // passes. The text serves only for this test; the element is kept unchanged.
    const std::string text = uuid->is_string() ? uuid->get<std::string>() : uuid->dump();
    if (trim_unicode(text).empty()) continue;
    postings.push_back(element);
  }
  return postings;
}

json get_job(const std::string& url, const std::string& job_id) {
  const RipplingBoard board = parse_or_fail(url);
  const std::string id = trim_unicode(job_id);
  // Stops before any request, because an empty id would leave the address with no posting to name.
  if (id.empty()) throw http::DataError("Rippling job detail requires a job ID.");
  const http::Response response = client().get(board_address(board) + "/" + path_segment(id));
  http::require_success(response);
  json body = parse_json_body(response, "Rippling job detail returned an unexpected response.");
  if (!body.is_object()) throw http::DataError("Rippling job detail returned an unexpected response.");
  return body;
}

std::optional<std::size_t> validate_board_url(const std::string& url) {
  return count_or_nothing([&] { return get_jobs(url).size(); });
}

std::optional<std::string> probe_board(const std::string& url) {
  const auto board = parse_rippling_url(url);
  if (!board) return std::nullopt;
  // Rebuilt from the slug alone, so a language piece in the given address is dropped from the
  // candidate.
  return probe_candidate(std::string("https://") + BOARD_HOST + "/" + board->slug + "/jobs", validate_board_url);
}

}  // namespace bw::ats::rippling
