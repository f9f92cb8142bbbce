#include "web/templates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/time_util.h"
#include "normalize/external_url.h"
#include "normalize/html_entities.h"
#include "storage/records.h"

namespace bw::web {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Template not found: " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The exact inverse of the template engine's escaping, to recover the value a
// filter's section rendered.
std::string unescape_rendered(std::string_view text) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : entities) {
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

// A section lambda: renders its content, applies fn to the value, escapes the result.
mustache::data filter_lambda(std::function<std::optional<std::string>(const std::string&)> fn) {
  return mustache::lambda2([fn](const std::string& text, const mustache::renderer& render) -> std::string {
    const auto result = fn(unescape_rendered(render(text)));
    return result ? escape_html(*result) : std::string();
  });
}

mustache::data string_list(const std::set<std::string, std::less<>>& values) {
  mustache::data list{mustache::data::type::list};
  for (const auto& value : values) list.push_back(value);
  return list;
}

template <class Json>
mustache::data convert(const Json& value) {
  if (value.is_object()) {
    mustache::data object{mustache::data::type::object};
    for (auto it = value.begin(); it != value.end(); ++it) object.set(it.key(), convert(it.value()));
    return object;
  }
  if (value.is_array()) {
    mustache::data list{mustache::data::type::list};
    for (const auto& item : value) list.push_back(convert(item));
    return list;
  }
  if (value.is_string()) return value.template get<std::string>();
  if (value.is_boolean()) return value.template get<bool>();
  if (value.is_null()) return false;
  return value.dump();
}

}  // namespace

std::optional<std::string> filter_localtime(const std::optional<std::string>& timestamp) {
  if (!timestamp) return std::nullopt;
  const auto parsed = parse_iso_datetime(*timestamp);
  if (!parsed) return *timestamp;
  const std::tm local = to_local_tm(*parsed);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return std::string(buffer);
}

std::optional<json> filter_fromjson(std::string_view text) {
  if (is_blank(text)) return std::nullopt;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string filter_unescape(std::string_view text) { return decode_html_entities(text); }

std::string ui_icon(std::string_view name) { return "/icons/ui/" + std::string(name) + ".png"; }

std::string provider_display_name(std::string_view provider) {
  const std::string value = trim(provider);
  if (value == "openai") return "OpenAI";
  if (value == "anthropic") return "Anthropic";
  return value;
}

mustache::data to_template_data(const json& value) { return convert(value); }
mustache::data to_template_data(const ordered_json& value) { return convert(value); }

AppInfo load_app_info(const fs::path& file) {
  json document = json::parse(read_text(file), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    throw std::runtime_error("Invalid app_name in " + file.string());
  }
  auto field = [&](const char* key) {
    const auto it = document.find(key);
    const std::string value = it != document.end() && it->is_string() ? trim(it->get<std::string>()) : "";
    if (value.empty()) throw std::runtime_error(std::string("Invalid ") + key + " in " + file.string());
    return value;
  };
  AppInfo info;
  info.app_name = field("app_name");
  info.app_version = field("app_version");
  return info;
}

TemplateEnvironment::TemplateEnvironment(fs::path templates_dir, AppInfo info)
    : dir_(std::move(templates_dir)), info_(std::move(info)) {}

const std::string& TemplateEnvironment::template_text(const std::string& name) const {
  // Names come from code, never from a request; refuse anything path-like anyway.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
    throw std::invalid_argument("Bad template name: " + name);
  }
  std::lock_guard lock(mutex_);
  auto it = cache_.find(name);
  if (it == cache_.end()) it = cache_.emplace(name, read_text(dir_ / name)).first;
  return it->second;
}

mustache::data TemplateEnvironment::globals() const {
  mustache::data g{mustache::data::type::object};
  for (auto& [name, value] : global_entries()) g.set(name, value);
  return g;
}

std::vector<std::pair<std::string, mustache::data>> TemplateEnvironment::global_entries() const {
  struct Collector {
    std::vector<std::pair<std::string, mustache::data>> entries;
    void set(std::string name, mustache::data value) { entries.emplace_back(std::move(name), std::move(value)); }
  } g;
  g.set("app_name", info_.app_name);
  g.set("app_version", info_.app_version);
  g.set("success_emoji", SUCCESS_EMOJI);
  g.set("error_emoji", ERROR_EMOJI);
  g.set("good_match_label", "Good Match");
  g.set("possible_match_label", "Possible Match");
  g.set("poor_match_label", "Poor Match");
  g.set("apply_label", "Apply");
  g.set("save_label", "Save");
  g.set("pass_label", "Pass");
  g.set("decision_apply", DECISION_APPLY);
  g.set("decision_save", DECISION_SAVE);
  g.set("decision_pass", DECISION_PASS);
  g.set("action_clear", ACTION_CLEAR);
  g.set("ui_apply_decisions", string_list(UI_APPLY_DECISIONS));
  g.set("ui_save_decisions", string_list(UI_SAVE_DECISIONS));
  g.set("ui_pass_decisions", string_list(UI_PASS_DECISIONS));
  g.set("ai_recommendation_strong_fit", "STRONG FIT");
  g.set("ai_recommendation_review", "REVIEW");
  g.set("ai_recommendation_fail", "FAIL");
  g.set("localtime", filter_lambda([](const std::string& v) { return filter_localtime(v); }));
  g.set("unescape", filter_lambda([](const std::string& v) { return filter_unescape(v); }));
  g.set("safe_external_url", filter_lambda([](const std::string& v) { return safe_external_url(v); }));
  g.set("ui_icon", filter_lambda([](const std::string& v) { return ui_icon(trim(v)); }));
  g.set("provider_display_name", filter_lambda([](const std::string& v) { return provider_display_name(v); }));
  g.set("fromjson", filter_lambda([](const std::string& v) -> std::optional<std::string> {
          const auto value = filter_fromjson(v);
          if (!value) return std::nullopt;
          if (value->is_string()) return value->get<std::string>();
          if (!value->is_array()) return dump_one_line(*value);
          std::vector<std::string> items;
          for (const auto& item : *value)
            items.push_back(item.is_string() ? item.get<std::string>() : dump_one_line(item));
          return join(items, ", ");
        }));
  // Files named _<name>.html are the partials {{> name}}.
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() > 6 && file.front() == '_' && file.ends_with(".html")) {
      const std::string name = file.substr(1, file.size() - 6);
      g.set(name, mustache::partial([this, file] { return template_text(file); }));
    }
  }
  return std::move(g.entries);
}

std::string TemplateEnvironment::render(const std::string& name, const mustache::data& values) const {
  // Page values win over globals of the same name.
  mustache::data context = values.is_object() ? values : mustache::data{mustache::data::type::object};
  for (auto& [key, value] : global_entries()) {
    if (!context.get(key)) context.set(key, value);
  }
  mustache::mustache tmpl(template_text(name));
  if (!tmpl.is_valid()) throw std::runtime_error("Template " + name + ": " + tmpl.error_message());
  std::string out = tmpl.render(context);
  if (!tmpl.is_valid()) throw std::runtime_error("Template " + name + ": " + tmpl.error_message());
  return out;
}

std::string TemplateEnvironment::render_page(const std::string& name, const mustache::data& values) const {
  mustache::data context = values.is_object() ? values : mustache::data{mustache::data::type::object};
  std::string body = render(name, context);
  context.set("page_body", body);
  return render("layout.html", context);
}

}  // namespace bw::web
