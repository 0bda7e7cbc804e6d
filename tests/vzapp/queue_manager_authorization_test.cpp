// The queue manager's normalisation of AUTH texts: triples read from every piece,
// rewritten as written, sorted by bytes, and unresolved accounts dropped from a
// discrepancy view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"
#include "foundation/tokenizer.h"
#include "tests/support/capture_trace.h"
#include "vzapp/core/vz_authorization.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_authorization_test {

constexpr int kUpdateDefined = 1;
constexpr int kUpdateActual = 2;
constexpr int kViewDiscrepancies = 3;

std::string normalised(std::string text, int kind) {
  EXPECT_EQ(CMQueueManager::sortAuthorizationAttributes(text, kind), 1);
  return text;
}

TEST(QueueManagerAuthorization, NormalisedTexts) {
  struct Case {
    const char* text;
    int kind;
    const char* normalised;
  };
  const Case cases[] = {
      {"b,U,1;a,G,2", kUpdateDefined, "a,G,2;b,U,1"},
      {"", kUpdateDefined, ""},
      {";;b,U,1;;", kUpdateDefined, "b,U,1"},
      // Plain byte order: upper case first, and a duplicate stays.
      {"b,U,1;B,U,1;a,U,1;a,U,1", kUpdateDefined, "B,U,1;a,U,1;a,U,1;b,U,1"},
      // Several triples in one piece; a piece that ends inside a triple ends there.
      {"b,U,1,a,G,2;c,U,3", kUpdateDefined, "a,G,2;b,U,1;c,U,3"},
      {"b,U,1,a,G;c,U,3", kUpdateDefined, "b,U,1;c,U,3"},
      {"b,U", kUpdateDefined, ""},
      // Written back exactly as read: no parsing of domains, letters or numbers.
      {"joe(dom),u, 32x", kUpdateDefined, "joe(dom),u, 32x"},
      // Unresolved accounts are dropped, whatever their case, only from a view.
      {"FAIL : UNRESOLVED ACCOUNT,U,1;a,G,2", kViewDiscrepancies, "a,G,2"},
      {"a,G,2;Fail : unresolved account,G,7,b,U,1", kViewDiscrepancies, "a,G,2;b,U,1"},
      {"FAIL : UNRESOLVED ACCOUNT,U,1;a,G,2", kUpdateActual, "FAIL : UNRESOLVED ACCOUNT,U,1;a,G,2"},
      {"FAIL : UNRESOLVED ACCOUNT,U,1;a,G,2", kUpdateDefined, "FAIL : UNRESOLVED ACCOUNT,U,1;a,G,2"},
      {"FAIL : unresolved accounts,U,1", kViewDiscrepancies, "FAIL : unresolved accounts,U,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | kind " + std::to_string(c.kind));
    EXPECT_EQ(normalised(c.text, c.kind), c.normalised);
  }
}

// Exact bytes for texts of every shape the agents and users write: the normalised text
// is compared as a string, so any byte that moved would show as a discrepancy.
TEST(QueueManagerAuthorization, NormalisedTextsKeepTheirExactBytes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    int kind;
    std::string_view normalised;
  };
  const Case cases[] = {
      {"c,U,3;a,U,1;b,G,2"sv, kUpdateDefined, "a,U,1;b,G,2;c,U,3"sv},
      {"a,U,2;a,U,1;a,G,1;a,U,1"sv, kUpdateDefined, "a,G,1;a,U,1;a,U,1;a,U,2"sv},
      {"b,U,1;B,U,1;a,u,1;A,U,1"sv, kUpdateDefined, "A,U,1;B,U,1;a,u,1;b,U,1"sv},
      // Blanks belong to the fields; only "," and ";" separate.
      {" joe ,U, 32 ; ann,G,1"sv, kUpdateDefined, " ann,G,1; joe ,U, 32 "sv},
      {"x\ty,U,1\n"sv, kUpdateDefined, "x\ty,U,1\n"sv},
      // The "," after a principal sorts between a blank and a "-".
      {"ab,U,1;a,U,1;a b,U,1;a-b,U,1"sv, kUpdateDefined, "a b,U,1;a,U,1;a-b,U,1;ab,U,1"sv},
      // Bytes above 127 sort after every ASCII byte, and a NUL before all.
      {"\xc3\xa9,U,1;z,U,1"sv, kUpdateDefined, "z,U,1;\xc3\xa9,U,1"sv},
      {"a\0b,U,1;a,U,1"sv, kUpdateDefined, "a\0b,U,1;a,U,1"sv},
      // Runs of separators vanish; triples may span them.
      {",,a,,U,,1,,"sv, kUpdateDefined, "a,U,1"sv},
      {";;,,;"sv, kUpdateDefined, ""sv},
      {"a,U,1;,,,;"sv, kUpdateDefined, "a,U,1"sv},
      {"a;b,U;c,U,1"sv, kUpdateDefined, "c,U,1"sv},
      {"a,U,1,b"sv, kUpdateDefined, "a,U,1"sv},
      {"a,U,1,b,G,2,c,U"sv, kUpdateDefined, "a,U,1;b,G,2"sv},
      {"z(dom),X,abc;y,U,-1"sv, kUpdateDefined, "y,U,-1;z(dom),X,abc"sv},
      // Only the exact account text, in any case, is an unresolved account.
      {"b,U,1,FAIL : Unresolved Account,U,9,a,G,2"sv, kViewDiscrepancies, "a,G,2;b,U,1"sv},
      {"FAIL :  unresolved account,U,1; FAIL : unresolved account,U,2"sv, kViewDiscrepancies,
       " FAIL : unresolved account,U,2;FAIL :  unresolved account,U,1"sv},
      {"fail : unresolved account,G,1;fail : unresolved account,U,1"sv, kUpdateActual,
       "fail : unresolved account,G,1;fail : unresolved account,U,1"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " | kind " + std::to_string(c.kind));
    EXPECT_EQ(normalised(std::string(c.text), c.kind), c.normalised);
  }
}

// The normalisation as first written: the framework's tokenizer over pieces and fields,
// each element built as a string, sorted as strings.
std::string normalisedByTokenizer(const std::string& text, int kind) {
  std::vector<std::string> sorted;
  ZEB_Tokenizer pieces(text);
  while (ZEB_SubString piece = pieces(";")) {
    ZEB_Tokenizer fields{std::string(*piece)};
    for (;;) {
      ZEB_SubString principal = fields(",");
      ZEB_SubString type = fields(",");
      ZEB_SubString bits = fields(",");
      if (!principal || !type || !bits) break;
      if (kind == kViewDiscrepancies && CMEqualsIgnoringCase(*principal, "FAIL : unresolved account")) continue;
      sorted.push_back(std::string(*principal) + "," + std::string(*type) + "," + std::string(*bits));
    }
  }
  std::sort(sorted.begin(), sorted.end());
  std::string joined;
  for (const std::string& element : sorted) joined += (joined.empty() ? "" : ";") + element;
  return joined;
}

// Texts made of few distinct bytes, so that separators, equal prefixes, case and
// unresolved accounts meet in every combination the table above does not list.
TEST(QueueManagerAuthorization, NormalisedTextsMatchTheTokenizerReading) {
  const std::string_view words[] = {"a", "A", "ab", "a b", ",", ";", ",,", " ", "U", "G", "1", "\xff", std::string_view("\0", 1),
                                    "FAIL : unresolved account", "fail : UNRESOLVED account"};
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::uint32_t length = next(24);
    for (std::uint32_t i = 0; i < length; ++i) text += words[next(std::size(words))];
    for (int kind : {kUpdateDefined, kViewDiscrepancies}) {
      SCOPED_TRACE(testing::PrintToString(text) + " | kind " + std::to_string(kind));
      ASSERT_EQ(normalised(text, kind), normalisedByTokenizer(text, kind));
    }
  }
}

TEST(QueueManagerAuthorization, ElementsOfAnyLengthAreKeptWhole) {
  for (std::size_t length : {97u, 98u, 99u, 100u, 250u, 100000u}) {
    SCOPED_TRACE(length);
    const std::string principal(length, 'n');
    const std::string element = principal + ",G,1015";
    EXPECT_EQ(normalised("z,U,1;" + element + ";a,U,2", kViewDiscrepancies), "a,U,2;" + element + ";z,U,1");
  }
}

TEST(QueueManagerAuthorization, NormalisedTextIsTraced) {
  zebtest::CapturingTraceSink trace;
  normalised("b,U,1;a,G,2", kUpdateDefined);
  EXPECT_TRUE(trace.contains("Sorted Authorization Attribute"));
}

// The comparison the discrepancy test makes: both texts normalised, then read and
// compared, and an unresolved account the real system reports is no discrepancy.
TEST(QueueManagerAuthorization, NormalisedTextsCompareAsValues) {
  const std::string defined = normalised("ops(grp),G,5;joe,U,32;old,U,0", kViewDiscrepancies);
  const std::string actual = normalised("joe,U,32,FAIL : unresolved account,U,8;ops,G,5", kViewDiscrepancies);
  EXPECT_TRUE(CMVZAuthorizationAttribute(defined, 3) == CMVZAuthorizationAttribute(actual, 3));
}

TEST(QueueManagerAuthorization, ComparisonAnswersAfterNormalising) {
  constexpr int kUnix = 3;
  constexpr int kWindowsNT = 1;
  struct Case {
    const char* defined;
    const char* actual;
    int platformType;
    int kind;
    bool equal;
  };
  const Case cases[] = {
      {"a,U,1;b,G,2", "b,G,2;a,U,1", kUnix, kViewDiscrepancies, true},
      {"a,U,1;b,G,2", "b,G,3;a,U,1", kUnix, kViewDiscrepancies, false},
      {"a,G,1", "a,U,1", kUnix, kViewDiscrepancies, false},
      {"a,U,1;c,U,0", "a,U,1", kUnix, kViewDiscrepancies, true},
      {"a,U,1;a,U,1", "a,U,1", kUnix, kViewDiscrepancies, false},
      {"a,U,1", "a,U,01", kUnix, kViewDiscrepancies, true},
      {"joe(dom),U,1", "joe,U,1", kUnix, kViewDiscrepancies, true},
      {"Joe,U,1", "joe,U,1", kUnix, kViewDiscrepancies, false},
      {"Joe,U,1", "joe,U,1", kWindowsNT, kViewDiscrepancies, true},
      // Byte order and the order without case differ; the values still pair up.
      {"b,U,1;A,U,2", "a,U,2;B,U,1", kWindowsNT, kViewDiscrepancies, true},
      {"b,U,1;A,U,2", "a,U,2;B,U,1", kUnix, kViewDiscrepancies, false},
      {"a,U,1", "a,U,1;FAIL : unresolved account,U,8", kUnix, kViewDiscrepancies, true},
      {"a,U,1", "a,U,1;FAIL : unresolved account,U,8", kUnix, kUpdateActual, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.defined) + " | " + c.actual + " | platform " + std::to_string(c.platformType));
    const CMVZAuthorizationAttribute defined(normalised(c.defined, c.kind), c.platformType);
    const CMVZAuthorizationAttribute actual(normalised(c.actual, c.kind), c.platformType);
    EXPECT_EQ(defined == actual, c.equal);
  }
}

}  // namespace queue_manager_authorization_test
