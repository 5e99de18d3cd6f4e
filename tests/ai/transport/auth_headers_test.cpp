// Which headers carry the secret on each wire, and what an empty secret leaves
// in a session's standing headers and in a one-off request.
#include "ai/transport/auth_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::ai {
namespace VX_UNITY_ID {

std::string text_of(const std::vector<HttpHeader>& headers) {
  std::string out;
  for (const HttpHeader& h : headers) out += h.name + "=" + h.value + ";";
  return out;
}

TEST(CredentialHeaders, EachWireCarriesTheSecretItsWay) {
  constexpr std::string_view kVersion = "anthropic-version=2023-06-01;";
  struct Case {
    Wire wire;
    std::string_view secret;
    bool oauth;
    std::string keep_slot;  // EmptySecret::KeepSlot
    std::string omit;       // EmptySecret::Omit
  } cases[] = {
      {Wire::Anthropic, "k", false, "x-api-key=k;" + std::string(kVersion),
       "x-api-key=k;" + std::string(kVersion)},
      {Wire::Anthropic, "", false, std::string(kVersion), std::string(kVersion)},
      {Wire::Anthropic, "t", true, "authorization=Bearer t;" + std::string(kVersion),
       "authorization=Bearer t;" + std::string(kVersion)},
      {Wire::Anthropic, "", true, "authorization=Bearer ;" + std::string(kVersion),
       std::string(kVersion)},
      {Wire::Gemini, "g", false, "x-goog-api-key=g;", "x-goog-api-key=g;"},
      {Wire::Gemini, "", false, "x-goog-api-key=;", "x-goog-api-key=;"},
      {Wire::Responses, "t", true, "authorization=Bearer t;", "authorization=Bearer t;"},
      {Wire::Responses, "", false, "authorization=Bearer ;", ""},
      {Wire::CheckerService, "", false, "authorization=Bearer ;", ""},
      {Wire::ChatCompletions, "k", false, "authorization=Bearer k;", "authorization=Bearer k;"},
      {Wire::ChatCompletions, "", false, "", ""},
      {Wire::Cursor, "c", true, "authorization=Bearer c;", "authorization=Bearer c;"},
      {Wire::Cursor, "", false, "", ""},
      {Wire::Devin, "d", false, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(credential_headers(c.wire, c.secret, c.oauth, EmptySecret::KeepSlot)),
              c.keep_slot)
        << "wire " << int(c.wire) << " secret '" << c.secret << "' oauth " << c.oauth;
    EXPECT_EQ(text_of(credential_headers(c.wire, c.secret, c.oauth, EmptySecret::Omit)), c.omit)
        << "wire " << int(c.wire) << " secret '" << c.secret << "' oauth " << c.oauth;
  }
}

}  // namespace VX_UNITY_ID
}  // namespace vx::ai
