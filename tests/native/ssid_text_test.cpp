/*
 * Checks how pasted session text is read, judged, stored and shown. The readers are driven by
 * tables of text and expected result, where an empty error means the text is accepted. A text that
 * normalise_ssid accepts is fed back into read_auth_session and detect_account_kind, because the
 * stored form must keep its account kind when it is read again. Masking is held to exact strings
 * first, then to a sliding search that looks for any five bytes of the session value in the
 * output.
 */
#include "ssid_text.hpp"

#include <gtest/gtest.h>

namespace sarnavel {
namespace {

// A real-account frame as the broker's page sends it: the session value is
// a serialised record with escaped quotes, slashes and braces of its own.
const std::string kRealFrame =
    R"x(42["auth",{"session":"a:4:{s:10:\"session_id\";s:32:\"7c1f00aa11bb22cc33dd44ee55ff6677\";s:10:\"ip_address\";s:8:\"10.0.0.1\";s:10:\"user_agent\";s:11:\"Mozilla\/5.0\";s:13:\"last_activity\";i:1700000000;}9f8e7d6c5b4a39281706","isDemo":0,"uid":84512345,"platform":2}])x";

TEST(SsidText, TrimAndAccount) {
  EXPECT_EQ(trim_white(" \t\n\r\v\f x y \u00a0\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"), "x y");
  EXPECT_EQ(trim_white("\u200bx"), "\u200bx") << "zero-width space is not White_Space";
  EXPECT_EQ(trim_white("\u3000"), "");

  // Case and outer white space are ignored, inner white space is not: a no-break space before REAL
  // goes away, while "de mo" names no kind.
  struct Case {
    const char* text;
    std::optional<AccountKind> kind;
  } cases[] = {
      {"demo", AccountKind::demo}, {" Demo\n", AccountKind::demo}, {"\u00a0REAL\u3000", AccountKind::real},
      {"real", AccountKind::real}, {"live", std::nullopt},         {"", std::nullopt},
      {"de mo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_account(c.text), c.kind) << c.text;
  EXPECT_EQ(account_name(AccountKind::demo), "demo");
  EXPECT_EQ(account_name(AccountKind::real), "real");
}

TEST(SsidText, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("abc \u00e9 \u20ac \U0001F600"));
  // In order: a lead byte with nothing after it, an overlong slash, a surrogate, a code point
  // above U+10FFFF, a byte that UTF-8 has no use for, and a continuation byte without a lead.
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\x80"})
    EXPECT_FALSE(is_valid_utf8(bad));
}

// The reader is lenient about the frame and strict about the flag. Text before the frame, curly
// quotes, a bare object and another event name pass, whereas text after the closing bracket makes
// it no JSON.
TEST(SsidText, ConnectReader) {
  struct Case {
    std::string text;
    std::string error;
    // Demo means the number 1, the string "1" or true. Values such as 1.0 and "true", or no flag
    // at all, read as real without an error.
    bool is_demo;
  } cases[] = {
      {"42[\u201cauth\u201d,{\u201csession\u201d:\u201cx\u201d,\u201cisDemo\u201d:1}]\n", "", true},
      {"socket send: 42[\"auth\",{\"session\":\"x\",\"isDemo\":1}]", "", true},
      {R"({"session":"x","isDemo":1})", "", true},
      {R"(42["auth"])", std::string(kSsidNoAuthObject), false},
      {R"(42["auth",{}])", std::string(kSsidNoSession), false},
      {R"(42["other",{"session":"x"}])", "", false},
      {R"(42["auth",{"session":"x","isDemo":"1"}])", "", true},
      {R"(42["auth",{"session":"x","isDemo":true}])", "", true},
      {R"(42["auth",{"session":"x","isDemo":1.0}])", "", false},
      {R"(42["auth",{"session":"x","isDemo":"true"}])", "", false},
      {R"(42["auth",{"session":"x"}])", "", false},
      {R"(42["auth",{"session":"x","isDemo":1}] trailing)", std::string(kSsidNotJson), false},
      {R"(42["auth",{"session":x}])", std::string(kSsidNotJson), false},
      {R"(["auth",{"session":"x"}])", std::string(kSsidNoAuthObject), false},
      {"", std::string(kSsidNotJson), false},
  };
  for (const auto& c : cases) {
    AuthSessionRead r = read_auth_session(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.session.has_value(), c.error.empty()) << c.text;
    if (r.session) {
      EXPECT_EQ(r.session->is_demo, c.is_demo) << c.text;
    }
  }
  auto r = read_auth_session(R"(42["auth", { "uid" : 5, "session" : "x", "isDemo" : 1, "Z": 1.5 }])");
  ASSERT_TRUE(r.session);
  // The text is rebuilt from the parsed object, so spacing is gone and the keys come out in byte
  // order, with the capital Z ahead of the small letters.
  EXPECT_EQ(auth_text(r.session->auth), R"(42["auth",{"Z":1.5,"isDemo":1,"session":"x","uid":5}])");
}

TEST(SsidText, WhatTheVaultAccepts) {
  const std::string demo = R"(42["auth",{"session":"abc","isDemo":1}])";
  struct Case {
    std::string pasted;
    std::string error;
    // Plain JSON keeps its inner spacing as pasted. Curly or single quotes are turned into
    // straight ones, and a bare object is wrapped, so {"session":"abc","isDemo":1} is stored as
    // the full demo frame.
    std::string ssid;  // the stored form when accepted
    // Refused rows leave this value-initialised; the loop moves on before it would be compared.
    AccountKind kind;
  } cases[] = {
      {demo, "", demo, AccountKind::demo},
      {"  " + demo + "\r\n", "", demo, AccountKind::demo},
      {"[socket] send: " + demo, "", demo, AccountKind::demo},
      {"42[\u201cauth\u201d,{\u201csession\u201d:\u201cabc\u201d,\u201cisDemo\u201d:1}]", "", demo, AccountKind::demo},
      {"42['auth',{'session':'abc','isDemo':1}]", "", demo, AccountKind::demo},
      {"42[\u2018auth\u2019,{\u2018session\u2019:\u2018abc\u2019,\u2018isDemo\u2019:1}]", "", demo, AccountKind::demo},
      {R"({"session":"abc","isDemo":1})", "", demo, AccountKind::demo},
      {R"(42["auth", { "session" : "abc" , "isDemo" : 0 }])", "", R"(42["auth", { "session" : "abc" , "isDemo" : 0 }])",
       AccountKind::real},
      {R"(42["auth",{"session":"abc","isDemo": 1}])", "", R"(42["auth",{"session":"abc","isDemo": 1}])",
       AccountKind::demo},
      {R"(42["auth",{"isDemo":false,"session":"abc"}])", "", R"(42["auth",{"isDemo":false,"session":"abc"}])",
       AccountKind::real},
      {R"(42["auth",{"session":"abc","isDemo":"0"}])", "", R"(42["auth",{"session":"abc","isDemo":"0"}])",
       AccountKind::real},
      {kRealFrame, "", kRealFrame, AccountKind::real},
      // refused
      {"", std::string(kPasteSsid), "", {}},
      {" \n\u3000", std::string(kPasteSsid), "", {}},
      {"abc", std::string(kSsidBadPrefix), "", {}},
      {R"(42["ps"])", std::string(kSsidBadPrefix), "", {}},
      {R"(42["auth",{"token":"abc","demo":1}])", std::string(kSsidMissingField), "", {}},
      {R"(42["auth",{"session":"abc","isdemo":1}])", std::string(kSsidMissingField), "", {}},
      {R"(42["auth",{"session":"abc","isDemo":1})", std::string(kSsidCutOff), "", {}},
      {R"(42["auth",{"session":"abc","isDemo":1)", std::string(kSsidCutOff), "", {}},
      {demo + " copied from devtools", std::string(kSsidCutOff), "", {}},
      {demo + "]", std::string(kSsidCutOff), "", {}},
      {R"(42["auth",{"session":abc,"isDemo":1}])", std::string(kSsidNotJson), "", {}},
      {R"(42["auth",{"session":"abc","isDemo":1},]{[}])", std::string(kSsidNotJson), "", {}},
      {R"(42["auth","x",{"session":"abc","isDemo":1}])", std::string(kSsidNoAuthObject), "", {}},
      {R"(42["auth",{"note":"session","isDemo":1}])", std::string(kSsidNoSession), "", {}},
      {R"(42["auth",{"session":"abc","isDemo":"yes"}])", std::string(kSsidNoKind), "", {}},
      // The connect would read these as real; the text says otherwise or nothing.
      {R"(42["auth",{"session":"abc","isDemo":1.0}])", std::string(kSsidNoKind), "", {}},
      {R"(42["auth",{"session":"abc","isDemo":10}])", std::string(kSsidNoKind), "", {}},
      {R"(42["auth",{"session":"abc","isDemo":null}])", std::string(kSsidNoKind), "", {}},
      {R"(42["auth",{"session":"abc","extra":{"isDemo":1}}])", std::string(kSsidNoKind), "", {}},
  };
  // Refusals are told apart by how far a text gets. A misspelt isdemo counts as a missing field,
  // while a frame with session only as a value gets past that and is refused for having no
  // session.
  for (const auto& c : cases) {
    SsidCheck r = normalise_ssid(c.pasted);
    EXPECT_EQ(r.error, c.error) << c.pasted;
    if (!c.error.empty()) continue;
    EXPECT_EQ(r.ssid, c.ssid) << c.pasted;
    EXPECT_EQ(r.kind, c.kind) << c.pasted;
    // What is stored is what the connect will read, with the same kind.
    AuthSessionRead again = read_auth_session(r.ssid);
    // An assertion that stops the test is needed here, as the next line dereferences the session.
    ASSERT_TRUE(again.session) << c.pasted;
    EXPECT_EQ(again.session->is_demo, c.kind == AccountKind::demo) << c.pasted;
    EXPECT_EQ(detect_account_kind(r.ssid), c.kind) << c.pasted;
  }
}

// The pattern is narrower than JSON: a space after the colon is fine, one before it hides the key.
// An empty value is passed over for a later one, and eight letters are the longest code taken.
TEST(SsidText, Currency) {
  struct Case {
    const char* text;
    std::optional<std::string> currency;
  } cases[] = {
      {R"({"currency":"usd"})", "USD"},
      {R"({"currency": " eur "})", "EUR"},
      {R"({"currency":"ABCDEFGHI"})", std::nullopt},
      {R"({"currency":"ABCDEFGH"})", "ABCDEFGH"},
      {R"({"currency":"","x":1,"currency": "gbp"})", "GBP"},
      {R"({"currency":"usd)", std::nullopt},
      {R"({"currency" : "usd"})", std::nullopt},
      {R"({"session":"x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ssid_currency(c.text), c.currency) << c.text;
}

// No run of five bytes of the session value may show through.
void expect_hides(const std::string& masked, const std::string& value, const std::string& text) {
  // Four bytes may show, five may not. A 32-byte value gives 28 windows, and a value shorter than
  // five bytes gives none.
  for (std::size_t i = 0; i + 5 <= value.size(); ++i)
    EXPECT_EQ(masked.find(value.substr(i, 5)), std::string::npos) << text << " -> " << masked;
}

TEST(SsidText, Mask) {
  struct Case {
    std::string text;
    std::string masked;
  } cases[] = {
      // 29 bytes: 16, "…", 12; the one-byte value may show in the tail.
      {R"({"isDemo":1,"session":1,"":2})", "{\"isDemo\":1,\"ses\u2026ion\":1,\"\":2}"},
      // 28 bytes: 12 and "…".
      {R"({"isDemo":1,"session":12345})", "{\"isDemo\":1,\u2026"},
      {"", "\u2026"},
      {"  ", "\u2026"},
      // Session value first: the head stops before it.
      {R"({"session":"SECRETVALUE0123456789","isDemo":1})", "{\"session\":\"\u2026,\"isDemo\":1}"},
      // Session value last: the tail keeps four of its bytes.
      {R"(42["auth",{"isDemo":1,"session":"SECRETVALUE0123456789"}])", "42[\"auth\",{\"isDe\u20266789\"}]"},
      {kRealFrame, "42[\"auth\",{\"sess\u2026latform\":2}]"},
      // Not a frame: all of it counts as the session value.
      {"abcdefghijklmnopqrstuvwxyz0123", "\u20260123"},
      {"short", "\u2026"},
      // A cut inside a character moves to its boundary.
      {"{\"isDemo\":1,\"session\":\"x\",\"n\":\"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9a\"}",
       "{\"isDemo\":1,\"ses\u2026\u00e9\u00e9\u00e9\u00e9a\"}"},
  };
  for (const auto& c : cases) {
    std::string m = mask_ssid(c.text);
    EXPECT_EQ(m, c.masked) << c.text;
    // Twelve bytes back from the end of the last row lies inside an é, so the tail starts one byte
    // later and holds eleven: four é of two bytes each, then a letter, a quote and a brace.
    EXPECT_TRUE(is_valid_utf8(m)) << c.text;
  }

  const std::string value = "q0ur5t7ab1cd2ef3gh4ij5kl6mn7op8z";
  const std::string orders[] = {
      R"(42["auth",{"session":")" + value + R"(","isDemo":1,"uid":1,"platform":2}])",
      R"(42["auth",{"isDemo":1,"uid":1,"platform":2,"session":")" + value + R"("}])",
      R"(42["auth",{"isDemo":1,"session":")" + value + R"(","uid":1}])",
      R"({"session":")" + value + R"(","isDemo":1})",
      R"({"isDemo":1,"session":")" + value + R"("})",
      R"(42["auth",{"isDemo":1,"session":"decoy","session":")" + value + R"("}])",
      R"(42["auth",{"isDemo":1,"session":")" + value + R"(","session":"decoy"}])",
      R"(42 [ "auth" , { "isDemo" : 1 , "session" : ")" + value + R"(" } ])",
      R"(42["auth",{"isDemo":1,"sess\u0069on":")" + value + R"("}])",
      R"(42["auth",{"isDemo":1,"session":{"id":")" + value + R"("}}])",
      value,
  };
  for (const auto& text : orders) expect_hides(mask_ssid(text), value, text);
  expect_hides(mask_ssid(kRealFrame), "7c1f00aa11bb22cc33dd44ee55ff6677", kRealFrame);
  // These bytes follow the closing brace inside the value, behind several escaped quotes, so
  // hiding must not end at the first of them.
  expect_hides(mask_ssid(kRealFrame), "9f8e7d6c5b4a39281706", kRealFrame);
}

}  // namespace
}  // namespace sarnavel
