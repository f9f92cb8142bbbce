// Helpers the provider mappings share: tolerant reads of payload members
// (wrong types give nothing, never an exception), location composition and
// the salary and travel fill-in.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"

namespace bw::normalize_detail {

using nlohmann::json;

// A record of `source` for `company`, the rest left to the mapping.
Job new_job(const char* source, std::string_view company);
bool is_true(const json& value);

// The member of an object, or null when `value` is not an object or lacks it.
const json& member(const json& value, std::string_view key);
// Like Python truthiness: null, false, 0, "", [] and {} are empty.
bool is_truthy(const json& value);
// The first truthy of the members named, else null.
const json& first_truthy(const json& value, std::initializer_list<std::string_view> keys);
// Text of a scalar (strings as they are, numbers in decimal, booleans as
// "true"/"false"); lists and objects as one-line JSON; null as "". Invalid
// UTF-8 is replaced.
std::string as_text(const json& value);
// Text of a scalar, trimmed; null, lists and objects give "".
std::string part_text(const json& value);
std::string casefold_trim(const json& value);

// Joins the non-empty trimmed parts with ", ".
std::string join_parts(const json& object, std::initializer_list<std::string_view> keys);
// Appends `location` unless empty or already present (first occurrence wins).
void add_unique(std::vector<std::string>& locations, const std::string& location);
std::string join_locations(const std::vector<std::string>& locations);

// A structured salary value: null gives absent, a number or numeric text its
// whole part; anything else throws UserError.
std::optional<std::int64_t> salary_number(const json& value);

// Fills salary (extracted from `salary_text` when both structured values are
// absent), the display text and travel (from `travel_text`, else the
// description).
void finish_salary_and_travel(Job& job, std::optional<std::int64_t> salary_min, std::optional<std::int64_t> salary_max,
                              std::string_view salary_text, std::optional<std::string_view> travel_text = std::nullopt);

bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);

}  // namespace bw::normalize_detail
