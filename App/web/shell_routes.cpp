// The shell's own endpoints: health, shutdown, icons and the stylesheet.
#include <fstream>
#include <sstream>

#include "foundation/paths.h"
#include "foundation/text.h"
#include "web/routes.h"

namespace bw::web {

namespace fs = std::filesystem;

namespace {

// The extension alone decides, lower-cased first, so "Logo.PNG" gives image/png; the content is
// not looked at.
std::string content_type_for(const fs::path& file) {
  const std::string ext = to_lower_ascii(file.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Loads the whole file into memory, in binary mode so that no byte is translated. A file that
// cannot be opened becomes a 404.
Response file_response(const fs::path& file, const std::string& content_type) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Response::status_only(404);
  std::ostringstream body;
  body << in.rdbuf();
  Response r;
  r.content_type = content_type;
  r.body = body.str();
  return r;
}

// The file at a relative path below root, or nothing when the path is not a
// plain relative path or leads outside root (through "..", a link or otherwise).
std::optional<fs::path> file_below(const fs::path& root, const std::string& relative) {
  // A leading slash would make base / relative drop base altogether. A backslash separates folders
  // on Windows, and a null byte would end the path early in system calls.
  if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Empty parts are refused too, so "a//b" and "a/" give nothing.
  for (const auto& part : split(relative, '/')) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  std::error_code ec;
  // Both paths are resolved to their real locations, links included, so that the comparison below
  // sees where the file truly lies. canonical also fails for a path that does not exist.
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(base / relative, ec);
  if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
  // Compares whole path components, not characters: with base /srv/icons, the target
  // /srv/icons-old/a.png stops at "icons" against "icons-old" and is refused, although its text
  // starts with the base.
  auto [end, unused] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (end != base.end()) return std::nullopt;
  return target;
}

Response serve_below(const fs::path& root, const std::string& relative) {
  const auto file = file_below(root, relative);
  if (!file) return Response::status_only(404);
  // The type comes from the resolved file, so for a link the extension of its target counts.
  return file_response(*file, content_type_for(*file));
}

Response handle_health(const Request&, AppContext&) { return Response::json(json{{"ok", true}}); }

Response handle_shutdown(const Request&, AppContext& context) {
  // The runner must agree before an exit is scheduled; on refusal the caller gets a 409 and the
  // program keeps running.
  if (!context.runner.begin_shutdown()) {
    ordered_json body;
    body["ok"] = false;
    body["shutdown"] = false;
    body["reason"] = "search_running";
    return Response::json(body, 409);
  }
  // schedule_exit may be unset; the answer is then still ok.
  if (context.schedule_exit) context.schedule_exit();
  return Response::json(json{{"ok", true}});
}

Response handle_brand_icon(const Request&, AppContext&) {
  return file_response(paths().ICONS_DIR / "brand" / "brindlewick.ico", "image/x-icon");
}

Response handle_icon(const Request& request, AppContext&) {
  return serve_below(paths().ICONS_DIR, request.path_param("path"));
}

Response handle_static(const Request& request, AppContext&) {
  Response r = serve_below(paths().STATIC_DIR, request.path_param("path"));
  // no-cache lets the browser keep a copy but makes it ask again before each use, so a changed
  // stylesheet shows up at once.
  if (r.status == 200) r.with_header("Cache-Control", "no-cache");
  return r;
}

}  // namespace

// The name inside <path:path> must stay the one the handlers pass to path_param.
std::vector<Route> shell_routes() {
  return {
      {"GET", "/health", Effect::READ, handle_health},
      {"POST", "/shutdown", Effect::CHANGES_STATE, handle_shutdown},
      {"GET", "/brindlewick-icon.ico", Effect::READ, handle_brand_icon},
      {"GET", "/icons/<path:path>", Effect::READ, handle_icon},
      {"GET", "/static/<path:path>", Effect::READ, handle_static},
  };
}

}  // namespace bw::web
