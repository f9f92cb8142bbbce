// BambooHR careers pages on <company>.bamboohr.com.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::bamboohr {

inline constexpr const char* DOMAIN = "bamboohr.com";

struct BambooHRBoard {
  std::string company;
  bool operator==(const BambooHRBoard&) const = default;
};

// The company of "https://<company>.bamboohr.com/careers" (trailing slash
// allowed); not "www", not a subdomain of a subdomain.
std::optional<BambooHRBoard> parse_bamboohr_url(const std::string& url);
// "https://<company>.bamboohr.com/careers"
std::string careers_address(const BambooHRBoard& board);

// The job openings that are objects with a non-null id.
json get_jobs(const std::string& url);
// The detail's jobOpening object.
json get_job_detail(const std::string& url, const std::string& job_id);

std::optional<std::size_t> validate_board_url(const std::string& url);
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::bamboohr
