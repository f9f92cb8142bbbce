/*
 * Asks each address with a GET through a client of its own and turns the outcome into yes or no.
 */
#include "foundation/network.h"

#include <chrono>
#include <cmath>

#include "foundation/http.h"

namespace bw {

bool is_url_reachable(const std::string& url, double timeout) {
  // Rounding up keeps a tiny timeout from becoming zero: 0.0004 s gives 1 ms, as do zero, negative
  // and non-finite values.
  const auto ms = std::chrono::milliseconds(
      static_cast<long long>(std::isfinite(timeout) && timeout > 0 ? std::ceil(timeout * 1000.0) : 1));
  try {
    http::ClientSettings settings;
    settings.connect_timeout = ms;
    settings.read_timeout = ms;
    http::HttpClient client(settings);
    http::RequestOptions options;
    options.headers_only = true;
    client.get(url, options);
    return true;
  } catch (const std::exception&) {
    // Any failure of the probe only means "not reachable".
    return false;
  }
}

bool has_internet_connection(const std::vector<std::string>& urls, double timeout) {
  for (const auto& url : urls) {
    if (is_url_reachable(url, timeout)) return true;
  }
  return false;
}

}  // namespace bw
