// JSON as the system writes it: documents two-space indented with a final
// line feed, one-line values with ", " and ": " separators; non-ASCII as
// itself, invalid UTF-8 replaced rather than thrown on.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace bw {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

std::string dump_document(const ordered_json& value);
std::string dump_document(const json& value);

// One line, separators ", " and ": ". With sort_keys, members in code-point
// order at every level.
std::string dump_one_line(const ordered_json& value, bool sort_keys = false);
std::string dump_one_line(const json& value, bool sort_keys = false);

// A value's text when it is a string; empty otherwise.
std::string string_or_empty(const json& value);

// The member's text when the value is an object whose member is a string;
// empty otherwise.
std::string text_member(const ordered_json& value, const char* key);

// A whole number from a value written by hand or by a browser: an integer
// (unsigned ones capped), an integral float, or a decimal string.
std::optional<long long> integer_of(const json& value);

}  // namespace bw
