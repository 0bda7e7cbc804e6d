// The queue manager's normalisation of AUTH texts: triples read from every piece,
// rewritten as written, sorted by bytes, and unresolved accounts dropped from a
// discrepancy view.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace queue_manager_authorization_test
