/*
 * Turns mustache files and prepared values into HTML. render and render_page lay the globals under
 * the caller's values; render_with_globals then takes the calling thread's parsed copy of the
 * template, made from cached text on first use. render_page does this twice, first for the page
 * and then for the layout around it. One mutex guards both caches, while the globals are only read
 * once the constructor is done. A file's text is read once per environment, so later edits on disk
 * do not show.
 */
#include "web/templates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/text.h"
#include "foundation/time_util.h"
#include "normalize/html_entities.h"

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
  // One pass that never looks again at its own output: "&amp;lt;" becomes "&lt;" and not "<".
  // Replacing one entity after another over the whole text could decode twice.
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
    // An ampersand that starts none of the five entities is copied as it stands.
    if (!matched) out += text[i++];
  }
  return out;
}

// A section lambda: renders its content, applies fn to the value, escapes the result.
mustache::data filter_lambda(std::function<std::optional<std::string>(const std::string&)> fn) {
  // The rendered content arrives escaped, so it is unescaped before fn and escaped once after it.
  // Without the first step "A & B" would come out as "A &amp;amp; B". No result renders as
  // nothing.
  return mustache::lambda2([fn](const std::string& text, const mustache::renderer& render) -> std::string {
    const auto result = fn(unescape_rendered(render(text)));
    return result ? escape_html(*result) : std::string();
  });
}

// Serves both json and ordered_json and calls itself for nested values, so a whole document
// converts in one call.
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
  // What is left is numbers, passed on as text: 0 arrives as "0", not as false.
  return value.dump();
}

}  // namespace

std::optional<std::string> filter_localtime(const std::optional<std::string>& timestamp) {
  if (!timestamp) return std::nullopt;
  const auto parsed = parse_iso_datetime(*timestamp);
  // Unparseable text is handed back so the page still shows something.
  if (!parsed) return *timestamp;
  const std::tm local = to_local_tm(*parsed);
  char buffer[32];
  // The format fills 16 characters for a four-digit year, well within the buffer.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return std::string(buffer);
}

std::optional<json> filter_fromjson(std::string_view text) {
  if (is_blank(text)) return std::nullopt;
  // The false turns parse errors into a discarded value instead of an exception. The text "null"
  // is valid JSON and gives a value holding null, which differs from nothing.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string filter_unescape(std::string_view text) { return decode_html_entities(text); }

// The path is answered by the /icons route; name goes in as given, without escaping.
std::string ui_icon(std::string_view name) { return "/icons/ui/" + std::string(name) + ".png"; }

// The match is case-sensitive; an unknown provider is shown under its own trimmed identifier.
std::string provider_display_name(std::string_view provider) {
  const std::string value = trim(provider);
  if (value == "openai") return "OpenAI";
  if (value == "anthropic") return "Anthropic";
  return value;
}

mustache::data to_template_data(const json& value) { return convert(value); }
mustache::data to_template_data(const ordered_json& value) { return convert(value); }

AppInfo load_app_info(const fs::path& file) {
  // Broken JSON and a document that is not an object end in the same error, which names app_name
  // because that field is read first.
  json document = json::parse(read_text(file), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    throw std::runtime_error("Invalid app_name in " + file.string());
  }
  // A field must be a string with text left after trimming; a number or a blank fails just like a
  // missing key.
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

// Members are initialised in the order they are declared, and build_globals reads dir_ and info_,
// so globals_ must stay declared after them. The partials capture this, so the object must stay in
// place; its mutex already rules out copying and moving.
TemplateEnvironment::TemplateEnvironment(fs::path templates_dir, AppInfo info)
    : dir_(std::move(templates_dir)), info_(std::move(info)), globals_(build_globals()) {}

// The returned reference outlives the lock: map entries do not move and nothing erases from
// cache_.
const std::string& TemplateEnvironment::template_text(const std::string& name) const {
  // Names come from code, never from a request; refuse anything path-like anyway.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
    throw std::invalid_argument("Bad template name: " + name);
  }
  std::lock_guard lock(mutex_);
  auto it = cache_.find(name);
  // The lock is held during the read, so two threads never load the same file twice. If the read
  // throws, nothing is cached and the next call tries again.
  if (it == cache_.end()) it = cache_.emplace(name, read_text(dir_ / name)).first;
  return it->second;
}

mustache::data TemplateEnvironment::globals() const {
  mustache::data g{mustache::data::type::object};
  for (const auto& [name, value] : globals_) g.set(name, value);
  return g;
}

std::vector<std::pair<std::string, mustache::data>> TemplateEnvironment::build_globals() const {
  // Only what the templates use; view models call the plain filters.
  std::vector<std::pair<std::string, mustache::data>> g;
  g.emplace_back("app_name", info_.app_name);
  g.emplace_back("app_version", info_.app_version);
  g.emplace_back("localtime", filter_lambda([](const std::string& v) { return filter_localtime(v); }));
  g.emplace_back("provider_display_name", filter_lambda([](const std::string& v) { return provider_display_name(v); }));
  // Files named _<name>.html are the partials {{> name}}; the folder is read
  // once, the files on first use.
  std::error_code ec;
  // If the folder cannot be opened, ec is set, the loop does not run and there are simply no
  // partials.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // "_nav.html" has 9 characters, so the name is the 3 after the underscore: "nav". The size
    // test leaves out "_.html", whose name would be empty.
    if (file.size() > 6 && file.front() == '_' && file.ends_with(".html")) {
      const std::string name = file.substr(1, file.size() - 6);
      g.emplace_back(name, mustache::partial([this, file] { return template_text(file); }));
    }
  }
  return g;
}

// Gives this thread's own copy, which it may render without the lock. The reference holds until
// the same thread calls forget_parsed for that name.
mustache::mustache& TemplateEnvironment::parsed(const std::string& name) const {
  const std::string& text = template_text(name);
  const auto key = std::make_pair(std::this_thread::get_id(), name);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = parsed_.find(key); it != parsed_.end()) return *it->second;
  }
  auto tmpl = std::make_unique<mustache::mustache>(text);
  // An invalid template is not stored, so each later call parses it again and reports the error
  // again.
  if (!tmpl->is_valid()) throw std::runtime_error("Template " + name + ": " + tmpl->error_message());
  std::lock_guard lock(mutex_);
  // Only this thread adds under its own id, and entries are never moved.
  return *parsed_.emplace(key, std::move(tmpl)).first->second;
}

void TemplateEnvironment::forget_parsed(const std::string& name) const {
  std::lock_guard lock(mutex_);
  parsed_.erase(std::make_pair(std::this_thread::get_id(), name));
}

void TemplateEnvironment::add_globals(mustache::data& values) const {
  // Page values win over globals of the same name.
  if (!values.is_object()) values = mustache::data{mustache::data::type::object};
  for (const auto& [key, value] : globals_) {
    // Presence decides, not truth: a page value of false also hides the global.
    if (!values.get(key)) values.set(key, value);
  }
}

std::string TemplateEnvironment::render_with_globals(const std::string& name, const mustache::data& values) const {
  mustache::mustache& tmpl = parsed(name);
  // Runs without the mutex on purpose: a partial met while rendering calls template_text, which
  // locks it, and a std::mutex must not be locked twice by one thread.
  std::string out = tmpl.render(values);
  if (!tmpl.is_valid()) {
    // A failed render leaves its error in the template: parse it afresh next time.
    const std::string error = tmpl.error_message();
    // The message was copied first because this destroys the template tmpl refers to.
    forget_parsed(name);
    throw std::runtime_error("Template " + name + ": " + error);
  }
  return out;
}

std::string TemplateEnvironment::render(const std::string& name, mustache::data values) const {
  add_globals(values);
  return render_with_globals(name, values);
}

std::string TemplateEnvironment::render_page(const std::string& name, mustache::data values) const {
  add_globals(values);
  // The page comes first because the layout needs its HTML as page_body, replacing any caller
  // value of that name. The layout gets the same values, which is how page_title reaches it.
  values.set("page_body", render_with_globals(name, values));
  return render_with_globals("layout.html", values);
}

}  // namespace bw::web
