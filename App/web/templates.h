// The page templates: mustache files under templates/, HTML-escaped by
// default, each page rendered into the one base layout with the globals the
// templates use: app_name, app_version, the partials (_<name>.html as
// {{> name}}) and two filters, section lambdas applied to their rendered
// content:
//   {{#localtime}}{{created_at}}{{/localtime}}        local time, UTC when no zone
//   {{#provider_display_name}}{{p}}{{/provider_display_name}}
// Their results are escaped again, so a filter never lets markup through.
// The other filters below are for view models.
// To iterate a JSON list, the view model converts it (to_template_data).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <kainjow/mustache.hpp>

#include "foundation/json_text.h"

namespace bw::web {

namespace mustache = kainjow::mustache;

// The plain filters behind the template lambdas, usable from view models.
// "YYYY-MM-DD HH:MM" local; nothing stays nothing; unparseable text unchanged.
std::optional<std::string> filter_localtime(const std::optional<std::string>& timestamp);
// The parsed value; nothing for blank or invalid JSON.
std::optional<json> filter_fromjson(std::string_view text);
std::string filter_unescape(std::string_view text);
std::string ui_icon(std::string_view name);
std::string provider_display_name(std::string_view provider);

// JSON to template data: objects, lists, strings; numbers as their text;
// null as false, so sections skip it.
mustache::data to_template_data(const json& value);
mustache::data to_template_data(const ordered_json& value);

struct AppInfo {
  std::string app_name;
  std::string app_version;
};

// Reads app_name and app_version from app.default.json; throws
// std::runtime_error("Invalid app_name in <file>") and the like.
AppInfo load_app_info(const std::filesystem::path& file);

class TemplateEnvironment {
 public:
  TemplateEnvironment(std::filesystem::path templates_dir, AppInfo info);

  // Renders templates/<name> with the globals and values, inside
  // templates/layout.html. values may set page_title. Safe to call from
  // several threads at once.
  std::string render_page(const std::string& name, mustache::data values) const;
  // Renders one template alone (fragments, tests).
  std::string render(const std::string& name, mustache::data values) const;

  // The globals, for tests and fragments.
  mustache::data globals() const;
  const AppInfo& app_info() const { return info_; }

 private:
  const std::string& template_text(const std::string& name) const;
  std::vector<std::pair<std::string, mustache::data>> build_globals() const;
  void add_globals(mustache::data& values) const;
  std::string render_with_globals(const std::string& name, const mustache::data& values) const;
  mustache::mustache& parsed(const std::string& name) const;
  void forget_parsed(const std::string& name) const;

  std::filesystem::path dir_;
  AppInfo info_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> cache_;
  // Parsing is most of a render's cost, and rendering writes to a parsed
  // template (its error state), so each thread keeps parsed copies of its own.
  mutable std::map<std::pair<std::thread::id, std::string>, std::unique_ptr<mustache::mustache>> parsed_;
  // Built once: every render lays them under its values.
  std::vector<std::pair<std::string, mustache::data>> globals_;
};

}  // namespace bw::web
