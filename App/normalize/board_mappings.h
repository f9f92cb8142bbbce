// Mappings of Workday, SmartRecruiters and Personio postings into a Job.
// Pure like the other mappings; they read country names from the shipped
// country data, so they live beside the location code's library.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ats/board_urls.h"
#include "storage/records.h"

namespace bw {

// detail is a Workday job detail, listing the list element it came from.
Job workday_to_job(const nlohmann::json& detail, const nlohmann::json& listing, const ats::WorkdayBoard& board,
                   std::string_view company);
Job smartrecruiters_to_job(const nlohmann::json& detail, std::string_view company);
// position is one feed position as _read_personio_feed gives it.
Job personio_to_job(const nlohmann::json& position, const ats::PersonioBoard& board, std::string_view company);

// Exposed for tests.
std::string _workday_workplace(std::string_view text);
// "<h3>title</h3>" (escaped, when not blank) then the HTML, per section with
// non-blank text, joined with a line feed.
std::string _compose_sections(const std::vector<std::pair<std::string, std::string>>& sections);
// "2 Locations", "3 Standorte": a count of places, not a place.
bool _is_count_text(std::string_view text);

}  // namespace bw
