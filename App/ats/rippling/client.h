// Rippling job boards: the platform board API of a slug.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::rippling {

inline constexpr const char* BOARD_HOST = "ats.rippling.com";
inline constexpr const char* API_HOST = "api.rippling.com";

struct RipplingBoard {
  std::string slug;
  bool operator==(const RipplingBoard&) const = default;
};

// The slug of ".../<slug>/jobs", optionally behind a language prefix
// ("en", "en-GB"), which is dropped.
std::optional<RipplingBoard> parse_rippling_url(const std::string& url);

// The postings whose uuid is not blank, in order.
json get_jobs(const std::string& url);
json get_job(const std::string& url, const std::string& job_id);

std::optional<std::size_t> validate_board_url(const std::string& url);
// Only Rippling board URLs are probed; any other URL gives nothing.
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::rippling
