// Per-browser view state (dashboard and companies filters) in a signed,
// non-persistent cookie. The key is drawn at every process start, so a
// restart silently resets every browser to the defaults.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json_text.h"

namespace bw::web {

inline constexpr const char* VIEW_STATE_COOKIE = "brindlewick_view";
inline constexpr std::size_t VIEW_STATE_KEY_BYTES = 32;
// Browsers drop a cookie over 4 KB (name, value and attributes); every
// Set-Cookie value the server writes stays at or under this.
inline constexpr std::size_t MAX_COOKIE_BYTES = 4000;

// "<name>=<value>; <attributes>" for a Set-Cookie header. Throws UserError
// (invalid input) when the whole exceeds MAX_COOKIE_BYTES, so no answer
// carries a cookie the browser would silently drop.
std::string cookie_header_value(std::string_view name, std::string_view value, std::string_view attributes);

class ViewStateSigner {
 public:
  using Key = std::array<unsigned char, VIEW_STATE_KEY_BYTES>;

  // A fresh random key.
  ViewStateSigner();
  explicit ViewStateSigner(const Key& key);

  // "<payload>.<signature>", both base64url; payload is the JSON text.
  std::string sign(const json& state) const;
  // The JSON object when the signature verifies and the payload is an object;
  // an empty object otherwise.
  json verify(std::string_view cookie_value) const;

  // Set-Cookie value: HttpOnly, SameSite=Lax, Path=/, no expiry.
  std::string set_cookie_header(const json& state) const;

 private:
  std::string signature(std::string_view payload) const;
  Key key_;
};

// The view state of a request's Cookie header (an object with dashboard_state
// and companies_state when present).
json read_view_state(const ViewStateSigner& signer, const std::optional<std::string>& cookie_header);

}  // namespace bw::web
