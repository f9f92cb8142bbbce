/*
 * Prepares the database figures for the maintenance page and for its JSON answers. Both take their
 * size text from readable_size, but only the page replaces counts it cannot vouch for with
 * "Unknown". Paths are sent whole and also in parts for wrapping.
 */
#include "web/views/maintenance_view.h"

#include <cstdio>
#include <iterator>

#include "web/views/page_view.h"

namespace bw::web {

namespace {

// A long path wraps at its separators rather than inside a name: the
// template puts a line-break opportunity after each part.
mustache::data path_parts(const std::string& path) {
  // Each part keeps its trailing separator, so joining them gives the path back: "/data/jobs.db"
  // becomes "/", "data/" and "jobs.db". Stepping past the separator also makes the loop advance
  // each time. An empty path gives no parts.
  mustache::data parts{mustache::data::type::list};
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = path.find_first_of("/\\", begin);
    end = end == std::string::npos ? path.size() : end + 1;
    parts.push_back(path.substr(begin, end - begin));
    begin = end;
  }
  return parts;
}

}  // namespace

std::string readable_size(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TB with a bigger number. 1536 bytes is 1.5
  // before the loop and never enters it; 5242880 bytes starts at 5120 and becomes 5 MB after one
  // turn.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // One decimal below 10 and none from there on: "1.5 KB", but "23 MB" for 23.4.
  std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

// Gives the size both as a number and as text. The counts are passed on as they stand, without the
// page's "Unknown".
ordered_json maintenance_stats_json(const DatabaseStats& stats) {
  ordered_json out = ordered_json::object();
  out["database_path"] = stats.database_path;
  out["database_exists"] = stats.database_exists;
  out["database_size"] = stats.database_size;
  out["database_size_text"] = readable_size(stats.database_size);
  out["jobs"] = stats.jobs;
  out["evaluations"] = stats.evaluations;
  out["processed_listings"] = stats.processed_listings;
  return out;
}

mustache::data maintenance_view(const MaintenanceFacts& facts) {
  const DatabaseStats& stats = facts.stats;
  const bool needs_attention = !facts.database_initialized;
  mustache::data view = page_view("Maintenance", "maintenance", {"maintenance.js"}, {"maintenance.css"});
  mustache::data figures{mustache::data::type::object};
  figures.set("database_path", stats.database_path);
  figures.set("database_path_parts", path_parts(stats.database_path));
  figures.set("database_exists", stats.database_exists);
  figures.set("database_size", readable_size(stats.database_size));
  figures.set("database_size_bytes", std::to_string(stats.database_size));
  // A file that cannot be verified is not counted: "0 jobs" would suggest
  // there is nothing to lose.
  const bool unverified = needs_attention && stats.database_exists;
  // Applies only when the file exists but is not initialised. With no file at all the counts are
  // printed as given.
  const auto figure = [&](std::int64_t n) { return unverified ? std::string("Unknown") : std::to_string(n); };
  figures.set("jobs", figure(stats.jobs));
  figures.set("evaluations", figure(stats.evaluations));
  figures.set("processed_listings", figure(stats.processed_listings));
  view.set("stats", figures);
  view.set("database_needs_attention", needs_attention);
  view.set("database_missing", !stats.database_exists);
  view.set("backup_dir", facts.backup_dir);
  view.set("backup_dir_parts", path_parts(facts.backup_dir));
  view.set("search_running", facts.search_running);
  if (facts.notice) {
    mustache::data shown{mustache::data::type::object};
    shown.set("text", facts.notice->text);
    shown.set("ok", facts.notice->ok);
    view.set("notice", shown);
  }
  return view;
}

}  // namespace bw::web
