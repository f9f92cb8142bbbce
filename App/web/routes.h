// Every route of the server in one table: method, path pattern, whether it
// changes state, whether it counts as the user's activity, and its handler. Patterns use <name> for one path segment,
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

// Whether a request keeps the server from its idle shutdown: polling and the
// launcher's checks are not the user.
enum class Activity { USER, BACKGROUND };

struct Route {
  std::string method;   // "GET" or "POST"; GET routes answer HEAD too
  std::string pattern;  // "/job/<int:job_id>"
  Effect effect;
  Activity activity;
  Handler handler;
};

// The route table of the running server, every route in one place.
std::vector<Route> all_routes();

// Throws std::logic_error naming the first route whose method is neither GET
// nor POST, a GET route that changes state, or a state-changing route that
// is not a POST (a link or a prefetch must never change anything).
void check_route_table(const std::vector<Route>& routes);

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
  // Checks the table first (check_route_table).
  explicit Router(std::vector<Route> routes);
  RouteMatch match(const std::string& method, const std::string& path) const;
  // Whether a request to this path counts as the user's activity: unless a
  // background route has the path, whatever the method (a stray method on
  // /health is still the launcher), and a path no route has counts.
  bool counts_as_activity(const std::string& path) const;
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
