#include "web/routes.h"

#include <algorithm>

namespace bw::web {

std::vector<Route> all_routes() {
  std::vector<Route> routes;
  for (auto&& list : {shell_routes(), about_routes(), dashboard_routes(), run_routes(), settings_routes(),
                      title_suggestion_routes(), companies_routes(), maintenance_routes(), job_routes()})
    routes.insert(routes.end(), list.begin(), list.end());
  return routes;
}

namespace {

std::string escape_regex(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (const char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Router::Router(std::vector<Route> routes) : routes_(std::move(routes)) {
  for (const auto& route : routes_) {
    Compiled compiled;
    std::string regex;
    std::size_t pos = 0;
    while (pos < route.pattern.size()) {
      const auto open = route.pattern.find('<', pos);
      if (open == std::string::npos) {
        regex += escape_regex(route.pattern.substr(pos));
        break;
      }
      const auto close = route.pattern.find('>', open);
      regex += escape_regex(route.pattern.substr(pos, open - pos));
      std::string name = route.pattern.substr(open + 1, close - open - 1);
      if (name.starts_with("int:")) {
        regex += "([0-9]+)";
        name = name.substr(4);
      } else if (name.starts_with("path:")) {
        regex += "(.+)";
        name = name.substr(5);
      } else {
        regex += "([^/]+)";
      }
      compiled.names.push_back(name);
      pos = close + 1;
    }
    compiled.regex = std::regex(regex, std::regex::ECMAScript | std::regex::optimize);
    compiled_.push_back(std::move(compiled));
  }
}

RouteMatch Router::match(const std::string& method, const std::string& path) const {
  RouteMatch result;
  result.status = 404;
  const std::string wanted = method == "HEAD" ? "GET" : method;
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    std::smatch groups;
    if (!std::regex_match(path, groups, compiled_[i].regex)) continue;
    const Route& route = routes_[i];
    if (route.method == wanted) {
      result.route = &route;
      result.status = 200;
      result.allowed.clear();
      for (std::size_t g = 0; g < compiled_[i].names.size(); ++g) {
        result.params[compiled_[i].names[g]] = groups[g + 1].str();
      }
      return result;
    }
    result.status = 405;
    if (std::find(result.allowed.begin(), result.allowed.end(), route.method) == result.allowed.end()) {
      result.allowed.push_back(route.method);
      if (route.method == "GET") result.allowed.push_back("HEAD");
    }
  }
  return result;
}

}  // namespace bw::web
