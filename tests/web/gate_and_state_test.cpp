/*
 * Checks the gate that turns away requests from other sites and the signed cookie that carries the
 * view state. The gate functions only compute: they take header values or counts and the port, and
 * return a reason or nothing. A ViewStateSigner turns JSON into a cookie value, and verify and
 * read_view_state turn it back. That works only with the same key on both sides; what can't be
 * confirmed comes back as an empty object, not as an error.
 */
#include <gtest/gtest.h>

#include <map>

#include "foundation/errors.h"
#include "web/security_gate.h"
#include "web/view_state.h"

namespace bw::web {
namespace {

TEST(SecurityGate, RefusesForeignHostsAndCrossSitePosts) {
  constexpr int port = 47000;
  struct Case {
    const char* name;
    GateInput input;
    bool refused;
  };
  const Case cases[] = {
      {"plain get", {"GET", "127.0.0.1:47000", {}, {}}, false},
      {"localhost get", {"GET", "LOCALHOST:47000", {}, {}}, false},
      {"no headers at all", {"POST", {}, {}, {}}, false},
      {"rebinding host", {"GET", "attacker.example:47000", {}, {}}, true},
      {"other port", {"GET", "127.0.0.1:47001", {}, {}}, true},
      {"host without port", {"GET", "127.0.0.1", {}, {}}, true},
      {"own origin post", {"POST", "127.0.0.1:47000", "http://127.0.0.1:47000", "same-origin"}, false},
      {"localhost origin post", {"POST", "localhost:47000", "http://localhost:47000", {}}, false},
      {"foreign origin post", {"POST", "127.0.0.1:47000", "https://evil.example", {}}, true},
      {"null origin post", {"POST", "127.0.0.1:47000", "null", {}}, true},
      {"other local port origin", {"POST", "127.0.0.1:47000", "http://127.0.0.1:8080", "same-site"}, true},
      {"cross-site without origin", {"POST", "127.0.0.1:47000", {}, "cross-site"}, true},
      {"same-site fetch, no origin", {"POST", "127.0.0.1:47000", {}, "same-origin"}, false},
      {"user typed url", {"POST", "127.0.0.1:47000", {}, "none"}, false},
      {"cross-site get is a navigation", {"GET", "127.0.0.1:47000", "https://evil.example", "cross-site"}, false},
      {"cross-site put", {"PUT", "127.0.0.1:47000", "https://evil.example", {}}, true},
      // Our pages send no Referer, so the browser's own form posts say "null".
      {"own form post without referrer", {"POST", "127.0.0.1:47000", "null", "same-origin"}, false},
      {"null origin from a sibling site", {"POST", "127.0.0.1:47000", "null", "same-site"}, true},
      {"null origin cross-site", {"POST", "127.0.0.1:47000", "null", "cross-site"}, true},
      {"null origin, no fetch metadata", {"POST", "127.0.0.1:47000", " null ", {}}, true},
  };
  for (const auto& c : cases) {
    // Only whether there is a reason is checked; its text is shown to help when a row fails.
    const auto reason = security_refusal(c.input, port);
    EXPECT_EQ(reason.has_value(), c.refused) << c.name << (reason ? ": " + *reason : "");
  }
}

TEST(SecurityGate, RefusesRepeatedCheckedHeaders) {
  struct Case {
    std::map<std::string, std::size_t> counts;
    std::optional<std::string> reason;
  };
  // Two Cookie headers pass, because only the headers the gate decides by must be single: with two
  // of them it would be unclear which one counts.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"Host", 1}, {"Origin", 1}, {"Sec-Fetch-Site", 1}, {"Cookie", 2}}, std::nullopt},
      {{{"Host", 2}}, "repeated Host header"},
      {{{"Host", 1}, {"Origin", 2}}, "repeated Origin header"},
      {{{"Sec-Fetch-Site", 3}}, "repeated Sec-Fetch-Site header"},
  };
  for (const auto& c : cases) {
    // Stands in for a request's header count. A name not in the map counts as 0, and the lookup is
    // case-sensitive, so the names must be asked for exactly as spelled in the table.
    const auto reason = repeated_header_refusal([&](const std::string& name) {
      const auto it = c.counts.find(name);
      return it == c.counts.end() ? std::size_t{0} : it->second;
    });
    EXPECT_EQ(reason, c.reason);
  }
}

// Every byte of the key gets the same value: signers made with the same fill accept each other's
// values, those with different fills don't.
ViewStateSigner::Key key_of(unsigned char fill) {
  ViewStateSigner::Key key;
  key.fill(fill);
  return key;
}

TEST(ViewState, SignedStateRoundTrips) {
  const ViewStateSigner signer(key_of(7));
  // The search text holds a quote, a semicolon and an equals sign, which would break up a Cookie
  // header if they were written into it as they are.
  const json state = {{"dashboard_state", {{"filter", "saved"}, {"page", 2}, {"search", "a\"<b>; c=d"}}},
                      {"companies_state", {{"page", 1}}}};
  const std::string value = signer.sign(state);
  // Cookie-safe: no separators, quotes or blanks.
  EXPECT_EQ(value.find_first_of(" ;,\"\\"), std::string::npos) << value;
  EXPECT_EQ(signer.verify(value), state);
  // The state must also be found behind another cookie in the same header.
  EXPECT_EQ(read_view_state(signer, "theme=dark; " + std::string(VIEW_STATE_COOKIE) + "=" + value), state);
}

// The cases alter, cut or swap one good value, so that each way of being wrong is tried by itself.
TEST(ViewState, AnythingNotSignedByThisKeyReadsAsEmpty) {
  const ViewStateSigner signer(key_of(7));
  const ViewStateSigner restarted(key_of(8));
  const std::string good = signer.sign(json{{"dashboard_state", {{"page", 3}}}});
  // A signed value is the payload, a dot and the signature; the cases below with a missing half
  // are cut at this place.
  const auto dot = good.find('.');
  std::string flipped_payload = good;
  // Picks between two letters so that the character really changes: always writing 'A' would leave
  // a payload that starts with 'A' intact.
  flipped_payload[0] = flipped_payload[0] == 'A' ? 'B' : 'A';
  std::string flipped_signature = good;
  flipped_signature.back() = flipped_signature.back() == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      restarted.sign(json{{"dashboard_state", {{"page", 3}}}}),  // key of an earlier process
      flipped_payload,
      flipped_signature,
      good.substr(0, dot),
      good.substr(0, dot) + ".",
      "." + good.substr(dot + 1),
      "",
      "garbage",
      "%%%.%%%",
      signer.sign(json::array({1, 2})),  // signed, but not an object
  };
  // A correctly signed array reads as an empty object too, so callers can look up keys in the
  // result without checking its type first.
  for (const auto& value : cases) EXPECT_EQ(signer.verify(value), json::object()) << value;
  EXPECT_EQ(read_view_state(signer, std::nullopt), json::object());
  EXPECT_EQ(read_view_state(signer, "other=1"), json::object());
}

TEST(ViewState, CookieIsSessionOnlyHttpOnlyAndLax) {
  // Built without a key, so the signer draws its own.
  const ViewStateSigner signer;
  const std::string header = signer.set_cookie_header(json{{"companies_state", json::object()}});
  EXPECT_TRUE(header.starts_with(std::string(VIEW_STATE_COOKIE) + "=")) << header;
  EXPECT_NE(header.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(header.find("; SameSite=Lax"), std::string::npos);
  EXPECT_NE(header.find("; Path=/"), std::string::npos);
  // A cookie with neither Expires nor Max-Age lasts only as long as the browser's session.
  EXPECT_EQ(header.find("Expires"), std::string::npos);
  EXPECT_EQ(header.find("Max-Age"), std::string::npos);
  // Two processes draw different keys.
  const ViewStateSigner other;
  EXPECT_EQ(other.verify(signer.sign(json{{"a", 1}})), json::object());
}

TEST(ViewState, NoCookieIsWrittenLargerThanBrowsersKeep) {
  // "a=<value>; Path=/" is 10 bytes around the value.
  EXPECT_EQ(cookie_header_value("a", std::string(MAX_COOKIE_BYTES - 10, 'v'), "Path=/").size(), MAX_COOKIE_BYTES);
  // One byte more than the case above: 10 + (MAX_COOKIE_BYTES - 9) is MAX_COOKIE_BYTES + 1. The
  // limit itself is still allowed.
  EXPECT_THROW(cookie_header_value("a", std::string(MAX_COOKIE_BYTES - 9, 'v'), "Path=/"), UserError);
  const ViewStateSigner signer;
  // A search text of 100 * 1024 = 102400 characters must be refused through set_cookie_header as
  // well, and not cut short.
  EXPECT_THROW(signer.set_cookie_header(json{{"dashboard_state", {{"search", std::string(100 * 1024, 's')}}}}),
               UserError);
}

}  // namespace
}  // namespace bw::web
