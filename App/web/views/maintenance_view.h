// The maintenance page's template data and the figures its JSON answers
// carry, tested without HTTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json_text.h"
#include "storage/database.h"
#include "web/templates.h"

namespace bw::web {

// What the page says after a plain form post (scripts answer in place).
struct MaintenanceNotice {
  bool ok;
  std::string text;
};

struct MaintenanceFacts {
  DatabaseStats stats;
  bool database_initialized = false;
  std::string backup_dir;
  bool search_running = false;
  std::optional<MaintenanceNotice> notice;
};

mustache::data maintenance_view(const MaintenanceFacts& facts);

// The database figures of the check and clear answers.
ordered_json maintenance_stats_json(const DatabaseStats& stats);

// "0 bytes", "812 bytes", "1.5 KB", "23.4 MB": units of 1024.
std::string readable_size(std::uintmax_t bytes);

}  // namespace bw::web
