// Personio job feeds: one XML document per company with every published
// position and its text; no paging and no detail request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ats/board_urls.h"
#include "foundation/json_text.h"

namespace bw::ats::personio {

// The feed's positions in order, each as _read_personio_feed makes them.
// The language is always sent: without it descriptions go missing.
json get_jobs(const PersonioBoard& board, const std::string& language = "en");

// The positions of a feed document: a DataError unless it is well-formed XML
// whose root is workzag-jobs. A document type declaration is skipped, never
// fetched or expanded; only predefined entities and character references are
// decoded.
json _read_personio_feed(std::string_view bytes);

// The number of positions; nothing on any failure.
std::optional<std::size_t> validate_board_url(const std::string& url);
// Unknown companies have given empty feeds, so only a feed with at least one
// position is found.
std::optional<std::string> probe_board(const std::string& url);

}  // namespace bw::ats::personio
