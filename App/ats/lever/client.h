// Lever job boards on the global and the EU instance, paged 100 at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::lever {

inline constexpr const char* BOARD_HOST = "jobs.lever.co";
inline constexpr const char* EU_BOARD_HOST = "jobs.eu.lever.co";
inline constexpr const char* API_HOST = "api.lever.co";
inline constexpr const char* EU_API_HOST = "api.eu.lever.co";
inline constexpr int PAGE_SIZE = 100;
// Bound against a server that ignores skip (25,000 postings; the largest
// real boards have a few thousand, and each page holds about 2 MB).
inline constexpr int MAX_PAGES = 250;

struct LeverBoard {
  std::string account;
  std::string api_host;
  bool operator==(const LeverBoard&) const = default;
};

// {account, api host} of a board root URL (exactly one path piece).
std::optional<LeverBoard> parse_lever_url(const std::string& url);

// All postings of the board, in order.
json get_jobs(const std::string& url);
json get_job(const std::string& url, const std::string& posting_id);

// 0 or 1 (a one-posting probe), or nothing on any failure.
std::optional<std::size_t> validate_board_url(const std::string& url);
// The global board URL, else the EU one, for the first path piece of url.
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::lever
