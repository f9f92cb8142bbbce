// Workable accounts: the public account API, with or without details.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::workable {

inline constexpr const char* APPLY_HOST = "apply.workable.com";
inline constexpr const char* API_HOST = "www.workable.com";

struct WorkableBoard {
  std::string account;
  bool operator==(const WorkableBoard&) const = default;
};

// The account (first path piece) of any URL on the apply host (or its www.
// form), so a posting's URL yields its account. A short link
// (apply.workable.com/j/<shortcode>) names no account and gives nothing.
std::optional<WorkableBoard> parse_workable_url(const std::string& url);

// The account's "jobs" array; with details every posting is the full record.
json get_jobs(const std::string& url, bool details = false);

// The number of postings of the detailed list, or nothing on any failure.
std::optional<std::size_t> validate_board_url(const std::string& url);
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::workable
