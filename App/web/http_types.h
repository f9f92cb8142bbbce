// One request value in, one response value out: every handler has the shape
// Response handle_x(const Request&, AppContext&), independent of the server
// library behind it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_text.h"

namespace httplib {
struct Request;
}

namespace bw::web {

struct UploadedFile {
  std::string filename;
  std::string content_type;
  std::string content;
};

class Request {
 public:
  // Wraps the library's request; path_params are the route's named captures.
  Request(const httplib::Request& raw, std::map<std::string, std::string> path_params = {});

  const std::string& method() const;
  const std::string& path() const;
  const std::string& body() const;

  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  // The value of a route capture such as <job_id>; empty when absent.
  std::string path_param(const std::string& name) const;
  // Query string parameters.
  std::optional<std::string> query(const std::string& name) const;
  // Fields of a url-encoded or multipart form, in the order sent.
  std::optional<std::string> form(const std::string& name) const;
  std::vector<std::string> form_all(const std::string& name) const;
  bool has_form(const std::string& name) const;
  std::optional<UploadedFile> file(const std::string& name) const;
  // The value of a cookie.
  std::optional<std::string> cookie(const std::string& name) const;
  // An in-page request: header X-Brindlewick-Ajax: 1.
  bool is_ajax() const;

  const httplib::Request& raw() const { return raw_; }

 private:
  const httplib::Request& raw_;
  std::map<std::string, std::string> path_params_;
  std::vector<std::pair<std::string, std::string>> form_;
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response json(const ordered_json& value, int status = 200);
  static Response json(const nlohmann::json& value, int status = 200);
  static Response html(std::string body, int status = 200);
  static Response text(std::string body, int status = 200);
  static Response redirect(const std::string& location);  // 302
  // The standard answer for an error status ("404 Not Found").
  static Response status_only(int status);
  // {"ok": false, "error": sentence}
  static Response json_error(const std::string& sentence, int status = 400);

  Response& with_header(std::string name, std::string value);
};

// The Content-Security-Policy of every answer. Images come from this server
// or data: addresses only, so a page loads nothing from another site; with
// remote_images (a job page whose user asked for its posting's images) any
// https site may serve them.
std::string content_security_policy(bool remote_images = false);

// "Not Found" for 404, and so on.
std::string_view status_reason(int status);

// The text of the fixed 500 answer.
inline constexpr const char* INTERNAL_ERROR_TEXT =
    "Something went wrong while processing your request. Please try again.";

}  // namespace bw::web
