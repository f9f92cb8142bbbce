/*
 * Adapts the httplib request for handlers and builds the response values they return. The form is
 * parsed once, in the constructor, and the form lookups read that list; headers, query, files and
 * cookies are read from the library's request when asked for. Request holds that request by
 * reference, so it must not outlive it. The Response factories only fill in a value and send
 * nothing.
 */
#include "web/http_types.h"

#include <httplib.h>

#include "foundation/text.h"

namespace bw::web {

namespace {

// Forms arrive url-encoded or as multipart; both end up as ordered fields.
std::vector<std::pair<std::string, std::string>> parse_form(const httplib::Request& raw) {
  std::vector<std::pair<std::string, std::string>> fields;
  const std::string type = to_lower_ascii(raw.get_header_value("Content-Type"));
  const std::string original = to_lower_ascii(raw.get_header_value("X-Bw-Form-Content-Type"));
  // Either header may name the type, and the prefix test lets a suffix such as "; charset=utf-8"
  // through.
  if (type.starts_with("application/x-www-form-urlencoded") ||
      original.starts_with("application/x-www-form-urlencoded")) {
    // In body order, which a multimap of params would lose.
    for (const auto& part : split(raw.body, '&')) {
      // Skips the gap in a body such as "a=1&&b=2".
      if (part.empty()) continue;
      // Only the first '=' separates, so "q=a=b" gives q the value "a=b", and a bare "flag"
      // becomes a field with an empty value. Decoding follows the splitting, so an encoded & or =
      // stays part of its text.
      const auto eq = part.find('=');
      std::string key = httplib::detail::decode_url(part.substr(0, eq), true);
      std::string value = eq == std::string::npos ? "" : httplib::detail::decode_url(part.substr(eq + 1), true);
      fields.emplace_back(std::move(key), std::move(value));
    }
  }
  for (const auto& [name, file] : raw.files) {
    // A part with neither a file name nor a content type is a plain field; the others are reached
    // through file().
    if (file.filename.empty() && file.content_type.empty()) fields.emplace_back(name, file.content);
  }
  return fields;
}

}  // namespace

Request::Request(const httplib::Request& raw, std::map<std::string, std::string> path_params)
    : raw_(raw), path_params_(std::move(path_params)), form_(parse_form(raw)) {}

const std::string& Request::method() const { return raw_.method; }
const std::string& Request::path() const { return raw_.path; }
const std::string& Request::body() const { return raw_.body; }

std::optional<std::string> Request::header(const std::string& name) const {
  // The server hides a url-encoded form's type from the library (see server.cpp).
  if (to_lower_ascii(name) == "content-type" && !raw_.has_header(name) && raw_.has_header("X-Bw-Form-Content-Type")) {
    return raw_.get_header_value("X-Bw-Form-Content-Type");
  }
  // The library returns an empty string for a missing header, so presence is tested first to keep
  // absent and empty apart.
  if (!raw_.has_header(name)) return std::nullopt;
  return raw_.get_header_value(name);
}

std::string Request::path_param(const std::string& name) const {
  auto it = path_params_.find(name);
  return it == path_params_.end() ? std::string() : it->second;
}

std::optional<std::string> Request::query(const std::string& name) const {
  // Url-encoded bodies are never parsed into params (see the server), so
  // params hold the query string only.
  if (!raw_.has_param(name)) return std::nullopt;
  return raw_.get_param_value(name);
}

std::optional<std::string> Request::form(const std::string& name) const {
  for (const auto& [key, value] : form_) {
    // The first field of that name wins; form_all is for repeated names.
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Request::form_all(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : form_) {
    if (key == name) values.push_back(value);
  }
  return values;
}

// A field sent with an empty value counts as present.
bool Request::has_form(const std::string& name) const { return form(name).has_value(); }

std::optional<UploadedFile> Request::file(const std::string& name) const {
  auto it = raw_.files.find(name);
  if (it == raw_.files.end()) return std::nullopt;
  // The result owns copies of the data. One file is returned even when several share the name.
  return UploadedFile{it->second.filename, it->second.content_type, it->second.content};
}

std::optional<std::string> Request::cookie(const std::string& name) const {
  // A request may carry more than one Cookie header, so each is searched in turn and the first
  // match wins.
  const auto count = raw_.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    for (const auto& part : split(raw_.get_header_value("Cookie", i), ';')) {
      const std::string item = trim(part);
      // Cuts at the first '=', so a value that itself ends in "==" comes back whole.
      const auto eq = item.find('=');
      if (eq == std::string::npos) continue;
      if (item.substr(0, eq) == name) return item.substr(eq + 1);
    }
  }
  return std::nullopt;
}

// Only the exact value "1" counts; a missing header compares as empty.
bool Request::is_ajax() const { return header("X-Brindlewick-Ajax").value_or("") == "1"; }

Response Response::json(const ordered_json& value, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = dump_one_line(value);
  return r;
}

// Takes values whose keys nlohmann::json keeps sorted by name, whereas ordered_json keeps them as
// inserted.
Response Response::json(const nlohmann::json& value, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = dump_one_line(value);
  return r;
}

Response Response::html(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// Leaves content_type at its default, plain text in UTF-8.
Response Response::text(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Response::redirect(const std::string& location) {
  Response r;
  // Browsers follow a 302 after a form post with a GET, so reloading the page they land on does
  // not post again.
  r.status = 302;
  r.headers.emplace_back("Location", location);
  return r;
}

Response Response::status_only(int status) {
  Response r;
  r.status = status;
  r.body = std::to_string(status) + " " + std::string(status_reason(status));
  return r;
}

Response Response::json_error(const std::string& sentence, int status) {
  // Ordered, so "ok" is written before "error".
  ordered_json body;
  body["ok"] = false;
  body["error"] = sentence;
  return json(body, status);
}

Response& Response::with_header(std::string name, std::string value) {
  // Appends without replacing: the same name given twice leaves two entries. The returned
  // reference is to this object, so on a temporary it ends with the full expression.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string content_security_policy(bool remote_images) {
  // The optional " https:" must directly follow the img-src list, before the semicolon, to belong
  // to that directive. base-uri, form-action and frame-ancestors do not fall back to default-src,
  // so each has to be spelled out.
  return std::string("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:") +
         (remote_images ? " https:" : "") +
         "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

std::string_view status_reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Covers the codes not listed: 502 gives "Server Error" and 418 gives "Error". A success
      // code such as 200 would also give "Error", so callers should pass error statuses only.
      return status >= 500 ? "Server Error" : "Error";
  }
}

}  // namespace bw::web
