// Filling prompt templates: placeholders are replaced in one pass, so text
// that looks like a placeholder inside a value (a resume, a description)
// stays as it is.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "foundation/json_text.h"

namespace bw {

// Every "{name}" of the template whose name is a key is replaced by its value.
std::string fill_prompt_template(std::string_view text, const std::map<std::string, std::string, std::less<>>& values);

// Two-space indented JSON, ": " between key and value, non-ASCII as itself.
std::string prompt_json(const ordered_json& value);

}  // namespace bw
