// Whether a company's board address is one its provider's own parser
// accepts, checked before the catalog stores it.
#pragma once

#include <optional>
#include <string>

namespace bw {

// Why the address is not a board of that provider, or nothing when the
// provider's own parser accepts it (or the type or address is not one the
// catalog's validation would let through anyway).
std::optional<std::string> board_url_problem(const std::string& board_type, const std::string& board_url);

}  // namespace bw
