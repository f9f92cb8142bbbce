// Polymer job boards: the hire API of an organization.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::polymer {

inline constexpr const char* BOARD_HOST = "jobs.polymer.co";
inline constexpr const char* API_HOST = "api.polymer.co";
// Bound on following meta.next_page.
inline constexpr int MAX_PAGES = 500;

struct PolymerBoard {
  std::string organization;
  bool operator==(const PolymerBoard&) const = default;
};

std::optional<PolymerBoard> parse_polymer_url(const std::string& url);

// The items with an id, of every page the answers name, in order.
json get_jobs(const std::string& url);
json get_job_detail(const std::string& url, const std::string& job_id);

// The number of all items of the first answer, or nothing on any failure.
std::optional<std::size_t> validate_board_url(const std::string& url);
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::polymer
