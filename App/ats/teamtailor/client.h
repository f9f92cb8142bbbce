// Teamtailor career sites: the JSON feed of <slug>.teamtailor.com, walked
// page by page through next_url.
#pragma once

#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::teamtailor {

inline constexpr const char* DOMAIN = "teamtailor.com";
// A feed longer than this, or one whose next_url returns to a page already
// read, is refused rather than walked forever.
inline constexpr int MAX_FEED_PAGES = 500;

// The slug of "https://<slug>.teamtailor.com/jobs" (trailing slash allowed);
// lower case, may contain full stops.
std::optional<std::string> parse_teamtailor_url(const std::string& url);

// Every item of every feed page, in feed order (non-objects included).
json get_jobs(const std::string& board_slug);

// True when the feed's first page answers below 400.
bool validate_board_url(const std::string& url);
// Only Teamtailor board URLs are probed; any other URL gives nothing.
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::teamtailor
