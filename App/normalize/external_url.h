// The guard every link from outside passes before it is stored or shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bw {

// The trimmed URL when it is an absolute http or https address that is safe to
// put in an href; nothing otherwise.
std::optional<std::string> safe_external_url(std::optional<std::string_view> value);

}  // namespace bw
