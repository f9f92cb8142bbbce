// The shell's own endpoints: health, shutdown, icons and the stylesheet.
#include "web/pages/shell.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "foundation/digest.h"
#include "foundation/text.h"
#include "web/routes.h"

namespace bw::web {

namespace fs = std::filesystem;

namespace {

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

struct CachedFile {
  fs::file_time_type modified;
  std::uintmax_t size = 0;
  std::shared_ptr<const std::string> body;
  std::string etag;
};

// Shipped files change only when a developer edits them: each is read and
// hashed once per version (its time and size tell a new version).
std::optional<CachedFile> cached_file(const fs::path& file) {
  static std::mutex mutex;
  static std::map<fs::path, CachedFile> cache;
  std::error_code ec;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  {
    const std::lock_guard lock(mutex);
    auto it = cache.find(file);
    if (it != cache.end() && it->second.modified == modified && it->second.size == size) return it->second;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  CachedFile entry{modified, size, std::make_shared<const std::string>(body.str()), ""};
  entry.etag = "\"" + sha256_hex(*entry.body).substr(0, 32) + "\"";
  const std::lock_guard lock(mutex);
  cache[file] = entry;
  return entry;
}

// Whether an If-None-Match value names this tag ("*", or one of a list;
// weak tags compare by their value).
bool none_match_hits(std::string_view header, const std::string& etag) {
  for (const auto& part : split(std::string(header), ',')) {
    std::string tag = trim(part);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag = tag.substr(2);
    if (tag == etag) return true;
  }
  return false;
}

// The file with a validator: the browser keeps its copy, asks again each
// time, and gets 304 without a body while the file is unchanged.
Response file_response(const Request& request, const fs::path& file, const std::string& content_type) {
  const auto cached = cached_file(file);
  if (!cached) return Response::status_only(404);
  Response r;
  const auto condition = request.header("If-None-Match");
  if (condition && none_match_hits(*condition, cached->etag)) {
    r.status = 304;
  } else {
    r.content_type = content_type;
    r.body = *cached->body;
  }
  r.with_header("ETag", cached->etag);
  r.with_header("Cache-Control", "no-cache");
  return r;
}

// The file at a relative path below root, or nothing when the path is not a
// plain relative path or leads outside root (through "..", a link or otherwise).
std::optional<fs::path> file_below(const fs::path& root, const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  for (const auto& part : split(relative, '/')) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(base / relative, ec);
  if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
  auto [end, unused] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (end != base.end()) return std::nullopt;
  return target;
}

Response serve_below(const Request& request, const fs::path& root) {
  const auto file = file_below(root, request.path_param("path"));
  if (!file) return Response::status_only(404);
  return file_response(request, *file, content_type_for(*file));
}

}  // namespace

Response handle_health(const Request&, AppContext&) { return Response::json(json{{"ok", true}}); }

Response handle_shutdown(const Request&, AppContext& context) {
  if (!context.runner.begin_shutdown()) {
    ordered_json body;
    body["ok"] = false;
    body["shutdown"] = false;
    body["reason"] = "search_running";
    return Response::json(body, 409);
  }
  if (context.schedule_exit) context.schedule_exit();
  return Response::json(json{{"ok", true}});
}

Response handle_brand_icon(const Request& request, AppContext& context) {
  return file_response(request, context.paths.ICONS_DIR / "brand" / "brindlewick.ico", "image/x-icon");
}

Response handle_icon(const Request& request, AppContext& context) {
  return serve_below(request, context.paths.ICONS_DIR);
}

Response handle_static(const Request& request, AppContext& context) {
  return serve_below(request, context.paths.STATIC_DIR);
}

}  // namespace bw::web
