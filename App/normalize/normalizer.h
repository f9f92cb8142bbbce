// Turns one posting, as a job board's public API delivers it, into one Job.
// The mappings are pure: no storage, no network. They return the description
// as delivered (the extractors read it); ingestion sanitises it before it is
// stored. A mapping throws UserError when a required member is missing or a
// structured salary is not a number; missing optional members never throw.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "normalize/external_url.h"
#include "normalize/extractors.h"
#include "normalize/sanitizer.h"
#include "storage/records.h"

namespace bw {

inline constexpr const char* WORKPLACE_REMOTE = "remote";
inline constexpr const char* WORKPLACE_HYBRID = "hybrid";
inline constexpr const char* WORKPLACE_ONSITE = "onsite";
inline constexpr const char* WORKPLACE_UNKNOWN = "unknown";

inline constexpr const char* JOB_TYPE_FULL_TIME = "full-time";
inline constexpr const char* JOB_TYPE_PART_TIME = "part-time";
inline constexpr const char* JOB_TYPE_OTHER = "other";

// "$120,000 - $150,000", "$120,000+", "Up to $150,000", or absent.
std::optional<std::string> format_salary(std::optional<std::int64_t> salary_min,
                                         std::optional<std::int64_t> salary_max);

// full-time, part-time, other; absent when the value gives nothing usable.
// Accepts text, objects (value, name or label) and lists (first element).
std::optional<std::string> normalize_job_type(const nlohmann::json& value);

// remote, hybrid, onsite or unknown, from a structured value or free
// location text. A null value is unknown.
std::string normalize_workplace_type(const nlohmann::json& value);

Job greenhouse_to_job(const nlohmann::json& data);
Job ashby_to_job(const nlohmann::json& data, std::string_view company);
Job teamtailor_to_job(const nlohmann::json& data, std::string_view company);
// The workplace a Teamtailor RSS item's teamtailor:remote text states:
// true-like remote, "hybrid" hybrid, false-like onsite, else unknown.
std::string teamtailor_rss_workplace(std::string_view text);
Job lever_to_job(const nlohmann::json& data, std::string_view company);
Job polymer_to_job(const nlohmann::json& data, std::string_view company);
Job workable_to_job(const nlohmann::json& data, std::string_view company);
// `source_job_id` is the listing's identifier from the board's list (text or
// number).
Job bamboohr_to_job(const nlohmann::json& data, std::string_view company, const nlohmann::json& source_job_id);
Job rippling_to_job(const nlohmann::json& data);

// Internal to the Lever mapping, exposed for tests.
std::string _lever_description(const nlohmann::json& data);
std::string _lever_plain_text_to_html(std::string_view text);

}  // namespace bw
