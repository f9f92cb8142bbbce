// Small pieces the provider scanners assemble their descriptions from.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/json_text.h"
#include "foundation/text.h"

namespace bw::scanner_parts {

// A parser that gives one text parameter, as a JSON string.
inline std::function<std::optional<json>(const std::string&)> text_parser(
    std::optional<std::string> (*parse)(const std::string&)) {
  return [parse](const std::string& url) -> std::optional<json> {
    if (auto value = parse(url)) return json(*value);
    return std::nullopt;
  };
}

// The text of a string parameter, or of one member of an object parameter.
inline std::string parameter_text(const json& parameters, const char* member = nullptr) {
  if (member) return string_or_empty(parameters.value(member, json()));
  return string_or_empty(parameters);
}

inline std::string folded(const std::string& text) { return to_lower_ascii(text); }

}  // namespace bw::scanner_parts
