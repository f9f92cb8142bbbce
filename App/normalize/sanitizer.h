// The guard every description from a job board passes before it is stored
// or shown: an allow-list HTML sanitiser on an HTML5 fragment parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bw {

// Only the allowed tags and attributes survive; script, style, iframe,
// object, embed and form go with their content; other tags leave their text.
// URL attributes keep only absolute http, https and mailto addresses, and
// every link gets rel="noopener noreferrer". Missing or empty input gives "".
std::string sanitize_job_description(std::optional<std::string_view> value);

}  // namespace bw
