// The guard every description from a job board passes before it is stored
// or shown: an allow-list HTML sanitiser on an HTML5 fragment parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "normalize/markup_bounds.h"

namespace bw {

// Only the allowed tags and attributes survive; script, style, iframe,
// object, embed and form go with their content; other tags leave their text.
// URL attributes keep only absolute http, https and mailto addresses, and
// every link gets rel="noopener noreferrer". Missing or empty input gives "".
// A description over MAX_DESCRIPTION_BYTES or nested deeper than
// MAX_DESCRIPTION_DEPTH is cut first (bound_description_markup).
std::string sanitize_job_description(std::optional<std::string_view> value);
// The same, saying in cut what was cut, so that the caller can name the
// posting in its log.
std::string sanitize_job_description(std::optional<std::string_view> value, DescriptionCut& cut);

}  // namespace bw
