/*
 * Keeps view settings in a cookie of the form payload.signature, both parts base64url, the
 * signature being an HMAC-SHA256 of the encoded payload. set_cookie_header signs a JSON state and
 * builds the header value; read_view_state finds the cookie in a request and has verify check it
 * before parsing. A missing, altered or malformed cookie reads as an empty object, so callers need
 * no error path. Reading works only with the key that signed.
 */
#include "web/view_state.h"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace bw::web {

namespace {

std::string base64url_encode(std::string_view data) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a terminating
  // null. For 4 bytes that is 9: it returns 8, and dropping "==" leaves 6.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Accepts only the unpadded form base64url_encode writes; '+', '/' and '=' are refused.
std::optional<std::string> base64url_decode(std::string_view text) {
  std::string in(text);
  for (char& c : in) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/' || c == '=')
      return std::nullopt;
  }
  // One leftover character carries 6 bits, too few for a byte, so no encoder produces this length.
  if (in.size() % 4 == 1) return std::nullopt;
  const std::size_t padding = (4 - in.size() % 4) % 4;
  in.append(padding, '=');
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts padding as zero bytes. Six characters get 2 of padding and decode to 6
  // bytes, of which 4 are real.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace

// The drawn key lives only in this object, so cookies signed under another key, such as before a
// restart, read as empty.
ViewStateSigner::ViewStateSigner() {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("Could not draw the cookie-signing key.");
  }
}

ViewStateSigner::ViewStateSigner(const Key& key) : key_(key) {}

// Returns the 32 raw digest bytes, not text; sign encodes them.
std::string ViewStateSigner::signature(std::string_view payload) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
            reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest, &length)) {
    throw std::runtime_error("Could not sign the view state.");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string ViewStateSigner::sign(const json& state) const {
  const std::string payload = base64url_encode(dump_one_line(state));
  return payload + "." + base64url_encode(signature(payload));
}

json ViewStateSigner::verify(std::string_view cookie_value) const {
  // The base64url alphabet has no dot, so the first one must be the separator.
  const auto dot = cookie_value.find('.');
  if (dot == std::string_view::npos) return json::object();
  const std::string_view payload = cookie_value.substr(0, dot);
  const auto given = base64url_decode(cookie_value.substr(dot + 1));
  const std::string expected = signature(payload);
  // The sizes must match first, since CRYPTO_memcmp reads expected.size() bytes from both. It
  // takes the same time wherever the bytes differ, so timing tells nothing about the right
  // signature.
  if (!given || given->size() != expected.size() ||
      CRYPTO_memcmp(given->data(), expected.data(), expected.size()) != 0) {
    return json::object();
  }
  const auto text = base64url_decode(payload);
  if (!text) return json::object();
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return json::object();
  return value;
}

std::string cookie_header_value(std::string_view name, std::string_view value, std::string_view attributes) {
  std::string header;
  // The 3 covers "=" and "; ".
  header.reserve(name.size() + value.size() + attributes.size() + 3);
  header.append(name).append("=").append(value);
  if (!attributes.empty()) header.append("; ").append(attributes);
  // The limit applies to name, value and attributes together. Failing here gives the user a
  // sentence instead of a cookie the browser would drop.
  if (header.size() > MAX_COOKIE_BYTES) {
    throw UserError("The view settings are too long for the browser to keep. Please use a shorter search.");
  }
  return header;
}

std::string ViewStateSigner::set_cookie_header(const json& state) const {
  // No Expires or Max-Age: the cookie ends with the browser session.
  return cookie_header_value(VIEW_STATE_COOKIE, sign(state), "Path=/; HttpOnly; SameSite=Lax");
}

json read_view_state(const ViewStateSigner& signer, const std::optional<std::string>& cookie_header) {
  if (!cookie_header) return json::object();
  const std::string prefix = std::string(VIEW_STATE_COOKIE) + "=";
  for (const auto& part : split(*cookie_header, ';')) {
    const std::string item = trim(part);
    // The prefix includes "=", so a longer cookie name with the same start does not match. The
    // first match decides, even when its signature fails.
    if (item.starts_with(prefix)) return signer.verify(std::string_view(item).substr(prefix.size()));
  }
  return json::object();
}

}  // namespace bw::web
