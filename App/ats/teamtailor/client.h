// Teamtailor career sites: the JSON feed of <slug>.teamtailor.com, walked
// page by page through next_url.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The text of each item's teamtailor:remote element in the board's RSS feed
// (<slug>.teamtailor.com/jobs.rss), under the item's link, its guid and the
// job number its link names. Failures propagate like get_jobs's.
std::map<std::string, std::string> get_rss_remote_values(const std::string& board_slug);
// The RSS feed's values as above, from the document's bytes; DataError when
// it is not an RSS document. No DTD is read and no entity expanded.
std::map<std::string, std::string> _read_rss_remote_values(std::string_view bytes);
// The keys a JSON feed item is looked up by in those values: its url, its
// id and the job number its url names.
std::vector<std::string> rss_lookup_keys(const json& item);

// True when the feed's first page answers below 400.
bool validate_board_url(const std::string& url);
// Only Teamtailor board URLs are probed; any other URL gives nothing.
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::teamtailor
