// Whether this process can reach the internet: one GET per address, headers
// only, every failure counting as unreachable. Stateless and thread-safe.
#pragma once

#include <string>
#include <vector>

namespace bw {

// True when any HTTP response (whatever its status) arrives within the
// timeout, in seconds, for connecting and for the answer's headers.
bool is_url_reachable(const std::string& url, double timeout);

// Tries the URLs in order and stops at the first reachable one.
bool has_internet_connection(const std::vector<std::string>& urls, double timeout);

}  // namespace bw
