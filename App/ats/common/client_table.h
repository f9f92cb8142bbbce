// From a registry entry's client_module ("ats.greenhouse.client") to that
// client's operations, for the board-replacement search.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bw::ats {

struct ClientOperations {
  std::string_view client_module;
  // The provider's canonical board URL derived from url, when that board
  // exists; nothing otherwise. Some failures can still pass (Greenhouse lets
  // a JSON body of the wrong shape through as a DataError); callers treat any
  // failure as no board.
  std::optional<std::string> (*probe_board)(const std::string& url);
};

// Every client, in registry order.
std::span<const ClientOperations> client_operations();
// The client of a client_module name, or nullptr.
const ClientOperations* find_client_operations(std::string_view client_module);

}  // namespace bw::ats
