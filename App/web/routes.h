// Every route of the server in one table: method, path pattern, whether it
// changes state, and its handler. Patterns use <name> for one path segment,
// <int:name> for a non-negative decimal integer and <path:name> for the rest
// of the path.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

using Handler = std::function<Response(const Request&, AppContext&)>;

enum class Effect { READ, CHANGES_STATE };

struct Route {
  std::string method;   // "GET" or "POST"; GET routes answer HEAD too
  std::string pattern;  // "/job/<int:job_id>"
  Effect effect;
  Handler handler;
};

// The route table of the running server, every route in one place.
std::vector<Route> all_routes();

// The first visit of the dashboard sends the user to the getting-started
// page once. A page view changes nothing on disk, so the browser remembers the
// visit in this cookie; accepting the terms there sets the profile's
// first_launch_seen, which ends the welcome for every browser.
inline constexpr const char* WELCOMED_COOKIE = "brindlewick_welcomed";

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  int status = 200;                  // 404 (no path matches) or 405 (path matches, method not)
  std::vector<std::string> allowed;  // methods of the path, for 405
};

class Router {
 public:
  explicit Router(std::vector<Route> routes);
  RouteMatch match(const std::string& method, const std::string& path) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct Compiled {
    std::regex regex;
    std::vector<std::string> names;
  };
  std::vector<Route> routes_;
  std::vector<Compiled> compiled_;
};

}  // namespace bw::web
