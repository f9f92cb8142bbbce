// Board URLs of Workday, SmartRecruiters and Personio: which pasted forms
// name a board, the board's parameters, and the canonical URL written back
// to the catalog. Pure functions, shared by the clients and the catalog.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::ats {

// One career site of one tenant on one pod. Form A is
// {tenant}.{pod}.myworkdayjobs.com/{site}, form B
// {pod}.myworkdaysite.com/recruiting/{tenant}/{site}.
struct WorkdayBoard {
  char host_form = 'A';
  std::string pod;     // folded, "wd<digits>"
  std::string tenant;  // folded
  std::string site;    // case kept
  bool operator==(const WorkdayBoard&) const = default;
};

std::optional<WorkdayBoard> parse_workday_url(const std::string& url);
// "{pod}/{tenant}/{site}", folded.
std::string workday_board_key(const WorkdayBoard& board);
std::string workday_host(const WorkdayBoard& board);
std::string workday_board_url(const WorkdayBoard& board);
// The tenant forms the API path may need, in the order to try them.
std::vector<std::string> workday_api_tenants(const WorkdayBoard& board);
// "https://{host}/wday/cxs/{api tenant}/{site}".
std::string workday_api_base(const WorkdayBoard& board, const std::string& api_tenant);

// A list element's externalPath, trimmed, with "/" put in front when missing;
// empty when blank.
std::string workday_external_path(std::string_view path);
// "{tenant}/{site}" folded, then the path as given: unique across boards.
std::string workday_listing_id(const WorkdayBoard& board, const std::string& external_path);

struct SmartRecruitersBoard {
  std::string company_identifier;  // case kept
  bool operator==(const SmartRecruitersBoard&) const = default;
};

std::optional<SmartRecruitersBoard> parse_smartrecruiters_url(const std::string& url);
bool is_smartrecruiters_identifier(std::string_view identifier);
std::string smartrecruiters_board_url(const SmartRecruitersBoard& board);

struct PersonioBoard {
  std::string company;  // folded
  std::string domain;   // "jobs.personio.de", ".com" or ".nl"
  bool operator==(const PersonioBoard&) const = default;
};

std::optional<PersonioBoard> parse_personio_url(const std::string& url);
// Letters, digits and inner hyphens.
bool is_personio_company(std::string_view company);
std::string personio_board_url(const PersonioBoard& board);
std::string personio_posting_url(const PersonioBoard& board, const std::string& id);

// For a board type with a written-back form (the three above): the written-
// back URL, or nothing when the type's parser refuses the URL. Other types:
// the URL unchanged.
std::optional<std::string> written_back_board_url(std::string_view board_type, const std::string& url);
bool has_written_back_form(std::string_view board_type);
// The sentence that refuses a URL of such a board type ("" for other types).
std::string refused_board_url_message(std::string_view board_type);

// Suffixes a provider's redirects may lead to (folded host endings).
std::vector<std::string_view> redirect_host_suffixes(std::string_view provider_key);

}  // namespace bw::ats
