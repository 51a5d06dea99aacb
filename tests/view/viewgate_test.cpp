// The viewer's two checks of the token, each alone: the gate, which reads
// the request line as it came and refuses before any header line, and the
// check behind it, of the token as the HTTP library decoded it and of the
// Host header. Either must refuse on its own whatever the other lets in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tools/har/view/viewgate.h"

using namespace korvast::har::tool;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

// Every way of carrying almost the token: none, empty, a prefix, longer, one
// character changed, another case.
struct Given {
  const char* what;
  std::string value;
};
std::vector<Given> NearTokens() {
  std::string upper = kToken, changed = kToken;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  changed.back() = 'e';
  return {{"empty", ""},
          {"one character", kToken.substr(0, 1)},
          {"all but the last", kToken.substr(0, kToken.size() - 1)},
          {"the last half", kToken.substr(16)},
          {"one more character", kToken + "0"},
          {"twice", kToken + kToken},
          {"the last character changed", changed},
          {"upper case", upper},
          {"a NUL after it", kToken + std::string(1, '\0')}};
}

TEST(ViewGate, OnlyTheWholeTokenInTheQueryOpensTheGate) {
  for (const Given& g : NearTokens()) {
    SCOPED_TRACE(g.what);
    EXPECT_FALSE(TargetHasToken("/api/headers?token=" + g.value, kToken));
    EXPECT_FALSE(TargetHasToken("/api/headers?name=X&token=" + g.value + "&rows=1", kToken));
  }
  const struct {
    std::string target;
    bool open;
  } cases[] = {
      {"/api/headers?token=" + kToken, true},
      {"/?x=1&token=" + kToken, true},
      {"/?token=" + kToken + "&x=1", true},
      {"/?token=wrong&token=" + kToken, true},  // the check behind takes the first
      {"/", false},
      {"/api/headers?", false},
      {"/?token", false},
      {"/?token=", false},
      {"/?xtoken=" + kToken, false},
      {"/?Token=" + kToken, false},
      {"/token=" + kToken, false},             // in the path, not the query
      {"/?token=%30" + kToken.substr(1), false},  // not decoded: the bytes as they came
  };
  for (const auto& c : cases) EXPECT_EQ(TargetHasToken(c.target, kToken), c.open) << c.target;
}

TEST(ViewGate, BehindTheGateTheDecodedTokenAndTheHostAreCheckedAgain) {
  GatedServer server(kToken, {}, {});
  server.set_port(8080);
  const auto refusal = [&](const std::vector<std::string>& tokens, const std::string& host) {
    httplib::Request req;
    for (const std::string& t : tokens) req.params.emplace("token", t);
    req.headers.emplace("Host", host);
    return server.Refusal(req);
  };
  EXPECT_EQ(refusal({kToken}, "127.0.0.1:8080"), "");
  EXPECT_EQ(refusal({kToken}, "localhost:8080"), "");
  for (const Given& g : NearTokens()) {
    SCOPED_TRACE(g.what);
    EXPECT_NE(refusal({g.value}, "127.0.0.1:8080").find("token"), std::string::npos);
  }
  EXPECT_NE(refusal({}, "127.0.0.1:8080").find("token"), std::string::npos);
  EXPECT_NE(refusal({"wrong", kToken}, "127.0.0.1:8080").find("token"), std::string::npos);
  for (const std::string host : {"evil.example:8080", "127.0.0.1", "127.0.0.1:80", "localhost:8080.evil.example", ""})
    EXPECT_NE(refusal({kToken}, host).find("Host"), std::string::npos) << host;
}

}  // namespace
