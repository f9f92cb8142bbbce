// Digests used to fingerprint shipped documents.
#pragma once

#include <string>
#include <string_view>

namespace bw {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace bw
