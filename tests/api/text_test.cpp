// Latin-1 texts of a file to UTF-8 and back, for every byte, the UTF-8
// that cannot come back, and messages that mix the two.
#include <gtest/gtest.h>

#include <string>

#include "api/har_api.h"

using namespace korvast::har;

namespace {

TEST(Latin1Text, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = latin1_to_utf8(all);
  EXPECT_EQ(utf8.size(), 128u + 2 * 128u);
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(latin1_to_utf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
  EXPECT_EQ(utf8_to_latin1(utf8), all);
  std::string out;
  EXPECT_TRUE(utf8_to_latin1("plain", out));
  EXPECT_EQ(out, "plain");
}

TEST(Latin1Text, RefusesWhatCannotBeStored) {
  const struct {
    const char* utf8;
    const char* why;
    std::size_t at;  // 1-based byte named by the error
  } cases[] = {
      {"\xE2\x82\xAC", "the euro sign, above U+00FF", 1},
      {"ab\xC4\x80", "U+0100", 3},
      {"\xC0\x80", "an overlong NUL", 1},
      {"\xC1\xBF", "an overlong U+007F", 1},
      {"x\xC3", "a sequence cut short", 2},
      {"\xC3\x41", "a lead byte without its continuation", 1},
      {"\x80", "a lone continuation byte", 1},
      {"\xED\xA0\x80", "a surrogate", 1},
      {"\xF0\x9F\x98\x80", "a character beyond the first plane", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string out;
    EXPECT_FALSE(utf8_to_latin1(c.utf8, out));
    try {
      (void)utf8_to_latin1(c.utf8, "header name");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("header name: byte " + std::to_string(c.at) + " ", 0), 0u) << e.what();
    }
  }
}

// A message keeps each well-formed UTF-8 character (a path the user gave)
// and takes every other byte as Latin-1 (a file's text): the result is
// UTF-8, and a message that is UTF-8 already comes back unchanged.
TEST(Latin1Text, MessagesBecomeUtf8WhateverTheyMix) {
  const struct {
    const char* text;
    const char* utf8;
    const char* why;
  } cases[] = {
      {"plain", "plain", "ASCII"},
      {"Header \"R\xC9G\" is illegal", "Header \"R\xC3\x89G\" is illegal", "a Latin-1 name"},
      {"/tmp/\xC3\xA9t\xC3\xA9.har: \"\xE9t\xE9\"", "/tmp/\xC3\xA9t\xC3\xA9.har: \"\xC3\xA9t\xC3\xA9\"",
       "a UTF-8 path beside a Latin-1 name"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80", "three- and four-byte characters"},
      {"\xC0\x80", "\xC3\x80\xC2\x80", "an overlong form"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "a surrogate"},
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", "beyond U+10FFFF"},
      {"x\xE2\x82", "x\xC3\xA2\xC2\x82", "a sequence cut short"},
      {"\xFF\xFE", "\xC3\xBF\xC3\xBE", "bytes no character starts with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string out = message_to_utf8(c.text);
    EXPECT_EQ(out, c.utf8);
    EXPECT_EQ(message_to_utf8(out), out);
  }
}

}  // namespace
