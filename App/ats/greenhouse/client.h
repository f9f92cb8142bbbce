// Greenhouse job boards: board token from a hosted-board URL, the board's
// posting summaries and one posting's detail from the board API.
#pragma once

#include <optional>
#include <string>

#include "foundation/json_text.h"

namespace bw::ats::greenhouse {

inline constexpr const char* API_HOST = "boards-api.greenhouse.io";
inline constexpr const char* BOARD_HOST = "boards.greenhouse.io";
inline constexpr const char* JOB_BOARDS_HOST = "job-boards.greenhouse.io";

// The token of a board root URL on either hosted-board host; nothing for any
// other host, an explicit port, or a deeper path. The URL is not trimmed.
std::optional<std::string> greenhouse_token(const std::string& url);

// The body's "jobs" array, unchanged.
json get_jobs(const std::string& board_token);
// The whole posting detail (content and pay ranges included).
json get_job(const std::string& board_token, const std::string& job_id);

// True when the board's list can be fetched and decoded; request failures,
// statuses of 400 or more and non-JSON bodies give false, while a JSON body of
// the wrong shape throws DataError.
bool validate_board_url(const std::string& url);
// "https://job-boards.greenhouse.io/<first path piece of url>" when that board
// validates.
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::greenhouse
