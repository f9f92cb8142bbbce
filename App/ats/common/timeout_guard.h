// Stops a provider for the rest of a search after its board lists time out
// several times in a row; a successful list fetch resets the count.
#pragma once

namespace bw {

class ProviderTimeoutGuard {
 public:
  explicit ProviderTimeoutGuard(int limit = 3) : limit(limit) {}

  void record_success() { consecutive_timeouts = 0; }

  // Whether the provider should now be given up.
  bool record_timeout() {
    ++consecutive_timeouts;
    return consecutive_timeouts >= limit;
  }

  int limit;
  int consecutive_timeouts = 0;
};

}  // namespace bw
