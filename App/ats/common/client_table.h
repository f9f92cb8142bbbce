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
  // exists; nothing otherwise. Failures other than the four request kinds
  // can pass (Greenhouse lets a wrong-shaped body through).
  std::optional<std::string> (*probe_board)(const std::string& url);
};

// Every client, in registry order.
std::span<const ClientOperations> client_operations();
// The client of a client_module name, or nullptr.
const ClientOperations* find_client_operations(std::string_view client_module);

}  // namespace bw::ats
