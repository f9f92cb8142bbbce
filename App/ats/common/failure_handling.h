// What a failed board list means: an unreachable provider or an HTTP error
// status is expected, logged in one structured line and counted; a board that
// is gone moves its company to the same board name on another provider, or
// excludes it from later scans.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ats/common/scan_statistics.h"
#include "foundation/json_text.h"
#include "foundation/log.h"

namespace bw {

// "<kind>: <message>" for a failure, as the structured records write it.
std::string error_text(const std::exception& failure);
std::string error_text(std::exception_ptr failure);

// One structured record: members sorted, ", " and ": " separators.
std::string structured_message(const json& record);

// True when the failure was expected and has been handled (logged, counted,
// catalog changed where the board is gone). Refused catalog updates propagate.
bool handle_expected_http_error(const std::exception& error, Logger& logger, ScanStatistics& stats,
                                std::string_view company, std::string_view company_id, std::string_view url,
                                std::string_view provider);

// The first provider in registry order, other than current_provider (a key or
// display name), whose probe finds a board for the failing URL: (key, board URL).
std::optional<std::pair<std::string, std::string>> find_replacement_board(std::string_view current_provider,
                                                                          std::string_view url, Logger& logger);

// How the replacement search reaches a client's probe_board by the registry's
// client_module name. Tests install their own; an empty function restores the
// clients' probes.
using BoardProbe = std::function<std::optional<std::string>(std::string_view client_module, const std::string& url)>;
void set_board_probe(BoardProbe probe);

}  // namespace bw
