// The AUTH value object: how its text is read and written, how two values compare, the
// authority masks by resource type, and the take-over of name spellings from the value
// the real system reports.

#include "vzapp/core/vz_authorization.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/collectable.h"
#include "objectmodel/attribute.h"
#include "tests/support/capture_trace.h"
#include "vzapp/core/vz_types.h"

namespace vz_authorization_test {

using Element = CMVZAuthorizationAttributeElement;
using Authorization = CMVZAuthorizationAttribute;

// Platform types in the framework's numbering.
constexpr int kNoPlatform = 0;
// Types 1 and 10 are the two under which names compare without regard to case; the tables below
// pair them with types where case counts, so both rules are exercised.
constexpr int kWindowsNT = 1;
constexpr int kUnix = 3;
constexpr int kMainframe = 4;
constexpr int kTandem = 10;

// The string starts out non-empty so that an expected "" proves asString replaced the content; a
// call that appended to it, or left it alone, would show "sentinel" in the result.
std::string text(const Authorization& authorization) {
  std::string out = "sentinel";
  authorization.asString(out);
  return out;
}

std::string text(const Element& element) {
  std::string out = "sentinel";
  element.asString(out);
  return out;
}

// A resource type is the pair of application id and number. The mask table also builds types with
// ids 2 and 0 to show that the number alone does not select a mask.
CMResourceType vzType(short number) { return CMResourceType(cmvz::kApplicationId, number); }

TEST(VZAuthorization, TextIsReadIntoASortedListAndWrittenBack) {
  struct Case {
    const char* text;
    int platformType;
    const char* written;
  };
  const std::string longName(5000, 'p');
  // Each row goes through parse, sort and write. Only a capital G makes a group, so X and g both
  // come back as U. Bits are read as a leading decimal number: "12abc" gives 12, "abc" gives 0,
  // and a number too large for 32 bits ends at 4294967295, the same result as "-1".
  const Case cases[] = {
      {"", kUnix, ""},
      {";;;", kUnix, ""},
      {"ops,G,1015;joe,U,32", kUnix, "joe,U,32;ops,G,1015"},
      {"joe(domain),U,32", kUnix, "joe,U,32"},
      {"joe(a(b)),G,1", kUnix, "joe,G,1"},
      {"joe,X,32", kUnix, "joe,U,32"},
      {"joe,g,32", kUnix, "joe,U,32"},
      {"joe,U,abc", kUnix, "joe,U,0"},
      {"joe,U,12abc", kUnix, "joe,U,12"},
      {"joe,U, 7", kUnix, "joe,U,7"},
      {"joe,U,4294967295", kUnix, "joe,U,4294967295"},
      {"joe,U,99999999999999999999999", kUnix, "joe,U,4294967295"},
      {"joe,U,-1", kUnix, "joe,U,4294967295"},
      {"joe", kUnix, "joe,U,0"},
      // The split skips empty fields: the bits move into the type letter's place.
      {"joe,,32", kUnix, "joe,U,0"},
      {"joe,U,32,more", kUnix, "joe,U,32"},
      // A user before a group; equal keys keep the order they were read in.
      {"b,U,1;a,U,2;b,G,3;a,U,1", kUnix, "a,U,2;a,U,1;b,U,1;b,G,3"},
      // Byte order where case counts, no case where names ignore it.
      {"b,U,1;a,U,1;A,U,1", kUnix, "A,U,1;a,U,1;b,U,1"},
      {"b,U,1;a,G,1;A,U,1", kWindowsNT, "A,U,1;a,G,1;b,U,1"},
      {"b,U,1;B,U,2;a,U,3", kTandem, "a,U,3;b,U,1;B,U,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Authorization authorization(c.text, c.platformType);
    EXPECT_EQ(text(authorization), c.written);
    // Parsing must leave the platform type as given, since the order and the comparison of names
    // depend on it.
    EXPECT_EQ(authorization.platformType(), c.platformType);
  }
}

TEST(VZAuthorization, ElementsLongerThanAnyBufferAreKeptWhole) {
  // The lengths lie just around 100 and beyond 65535, where a fixed buffer or a 16-bit length
  // would cut the name.
  for (std::size_t length : {99u, 100u, 101u, 300u, 70000u}) {
    SCOPED_TRACE(length);
    const std::string principal(length, 'q');
    const std::string written = "a,U,1;" + principal + ",G,16;" + principal + "x,U,2";
    // The domain repeats the principal, so the element as read is more than twice as long as the
    // one written. The third name is the second plus an x; it sorts after its own prefix, which
    // puts the long principal at index 1.
    const std::string read = "a,U,1;" + principal + "(" + principal + "),G,16;" + principal + "x,U,2";
    Authorization authorization(read, kUnix);
    // This has to stop the test on failure, because at(1) below relies on the element being there.
    ASSERT_EQ(authorization.entries(), 3u);
    EXPECT_EQ(authorization.at(1).principal(), principal);
    EXPECT_EQ(text(authorization), written);
  }
}

TEST(VZAuthorization, ValuesCompareWithoutOrderDomainsAndElementsWithoutBits) {
  struct Case {
    const char* defined;
    const char* actual;
    int platformType;
    bool equal;
  };
  // Rows differing in order, domain or bitless elements are equal because those are dropped or
  // sorted away. For example "a,U,0;ops,G,5;z,G,0" leaves just ops with 5, although the extra
  // elements stand on both sides of it.
  const Case cases[] = {
      {"joe,U,32;ops,G,1015", "ops,G,1015;joe,U,32", kUnix, true},
      {"joe(domain),U,32", "joe,U,32", kUnix, true},
      {"", "", kUnix, true},
      // Case of names: only platform types 1 and 10 ignore it.
      {"JOE,U,32", "joe,U,32", kWindowsNT, true},
      {"JOE,U,32", "joe,U,32", kTandem, true},
      {"JOE,U,32", "joe,U,32", kNoPlatform, false},
      {"JOE,U,32", "joe,U,32", kUnix, false},
      {"JOE,U,32", "joe,U,32", kMainframe, false},
      {"JOE,U,32", "joe,U,32", 11, false},
      // An element without bits counts as absent, wherever it stands.
      {"joe,U,0;ops,G,5", "ops,G,5", kUnix, true},
      {"ops,G,5", "a,U,0;ops,G,5;z,G,0", kUnix, true},
      {"joe,U,0", "", kUnix, true},
      {"joe,U,0;ops,G,5", "joe,U,1;ops,G,5", kUnix, false},
      // Group flag and bits are compared.
      {"joe,U,32", "joe,G,32", kUnix, false},
      {"joe,U,32", "joe,U,33", kUnix, false},
      {"joe,U,32", "joe,U,32;ops,G,5", kUnix, false},
      {"joe,U,32;ops,G,5", "joe,U,32", kUnix, false},
      {"joe,U,32", "", kUnix, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.defined) + " | " + c.actual + " | platform " + std::to_string(c.platformType));
    const Authorization defined(c.defined, c.platformType);
    const Authorization actual(c.actual, c.platformType);
    EXPECT_EQ(defined == actual, c.equal);
    // Comparing in both directions matters because a bitless or surplus element may stand on
    // either side, and the walk over the two lists has to give the same answer whichever one is on
    // the left.
    EXPECT_EQ(actual == defined, c.equal);
  }
}

TEST(VZAuthorization, MasksByResourceType) {
  struct Case {
    CMResourceType type;
    std::uint32_t mask;
  };
  // The two process-like types share the narrow mask 0xE0030 and the queues share 0x1E03FE. A
  // number without a mask of its own, such as 500, gets the wide 0xFE07FF, and so does a queue's
  // number under another application id.
  const Case cases[] = {
      {vzType(cmvz::kQueueManager), 0xF0731},   {vzType(cmvz::kQueue), 0x1E03FE},
      {vzType(cmvz::kLocalQueue), 0x1E03FE},    {vzType(cmvz::kRemoteQueue), 0x1E03FE},
      {vzType(cmvz::kAliasQueue), 0x1E03FE},    {vzType(cmvz::kModelQueue), 0x1E03FE},
      {vzType(cmvz::kProcess), 0xE0030},        {vzType(cmvz::kNamelist), 0xE0030},
      {vzType(cmvz::kChannel), 0xFE07FF},       {vzType(cmvz::kSenderChannel), 0xFE07FF},
      {vzType(cmvz::kClusterQueue), 0xFE07FF},  {vzType(cmvz::kService), 0xFE07FF},
      {vzType(500), 0xFE07FF},                  {CMResourceType(2, cmvz::kLocalQueue), 0xFE07FF},
      {CMResourceType(0, cmvz::kQueueManager), 0xFE07FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.getType());
    EXPECT_EQ(Element::authorityMask(c.type), c.mask);
    // The element starts with no bits, so after a request for all 32 of them whatever it holds is
    // exactly what the mask let through.
    Element element("joe", 0, 0, c.type, kUnix);
    element.modifyAuthString(c.type, 0xFFFFFFFF);
    EXPECT_EQ(element.bits(), c.mask);
  }
}

TEST(VZAuthorization, ElementBuiltFromPartsIsMaskedAndCut) {
  const CMResourceType localQueue = vzType(cmvz::kLocalQueue);
  // The second argument is the group flag. The constructor applies the same mask as the later
  // changes do: 0xFFFFFFFF cut to 0x1E03FE is 1967102 in decimal, and the domain is dropped from
  // the name as it is when text is parsed.
  Element element("ops(domain)", 1, 0xFFFFFFFF, localQueue, kTandem);
  EXPECT_EQ(text(element), "ops,G,1967102");  // 0x1E03FE
  EXPECT_EQ(element.platformType(), kTandem);

  Element bare("joe", 0, 0x2, localQueue, kUnix);
  // Adding keeps the bits already held: 0x2 joined with the permitted 0x4 gives 0x6.
  bare.addAuthString(localQueue, 0x1 | 0x4);  // 0x1 is no authority of a queue
  EXPECT_EQ(bare.bits(), 0x6u);
  EXPECT_EQ(bare.isAuthorizedFor(0x4), 1);
  EXPECT_EQ(bare.isAuthorizedFor(0x1 | 0x8), 0);
  // Modifying replaces the bits where adding joins them, so the earlier 0x6 is gone and the result
  // is 0x8, not 0xE.
  bare.modifyAuthString(localQueue, 0x8);
  EXPECT_EQ(bare.bits(), 0x8u);

  const Element empty;
  EXPECT_EQ(text(empty), ",U,0");
  EXPECT_EQ(empty.platformType(), kNoPlatform);
}

TEST(VZAuthorization, ElementOrderAndEquality) {
  const Element user("joe,U,32", kUnix);
  const Element group("joe,G,32", kUnix);
  const Element otherBits("joe,U,1", kUnix);
  const Element later("kim,U,32", kUnix);
  // This object holds the same text but is of another class, so the comparisons with it show that
  // the class is checked before any content.
  const CMCollectableString notAnElement("joe,U,32");

  EXPECT_EQ(user.isA(), 0x6fff);
  EXPECT_EQ(user.compareTo(&group), -1);
  EXPECT_EQ(group.compareTo(&user), 1);
  EXPECT_EQ(user.compareTo(&later), -1);
  EXPECT_EQ(later.compareTo(&user), 1);
  // Order looks at the name and then the group flag. Bits play no part, so two elements that
  // differ only in bits count as equal keys in the sorted list.
  EXPECT_EQ(user.compareTo(&otherBits), 0);
  EXPECT_EQ(user.compareTo(&notAnElement), -1);
  // A null or foreign object gives -1, the same answer as for a later element, so a caller cannot
  // tell the two apart by compareTo alone.
  EXPECT_EQ(user.compareTo(nullptr), -1);

  // isEqual is the list's identity of a principal: the bits do not count; == is the
  // comparison of values, and they do.
  EXPECT_TRUE(user.isEqual(&otherBits));
  EXPECT_FALSE(user == otherBits);
  EXPECT_FALSE(user.isEqual(&group));
  EXPECT_FALSE(user.isEqual(&notAnElement));
  EXPECT_FALSE(user.isEqual(nullptr));
  EXPECT_TRUE(user == Element("joe(x),U,32", kUnix));

  // The left operand's platform type decides the case rule here: upper ignores case and finds user
  // equal, although user was built for a platform where case counts. With a case-sensitive left
  // side, as in the last check, J sorts before j and the result is -1.
  const Element upper("JOE,U,32", kWindowsNT);
  EXPECT_EQ(upper.compareTo(&user), 0);
  EXPECT_TRUE(upper == Element("joe,U,32", kWindowsNT));
  EXPECT_EQ(Element("JOE,U,32", kUnix).compareTo(&user), -1);
}

TEST(VZAuthorization, ReadFromTheAuthAttributeOnly) {
  CMAttribute auth(cmvz::kAuthorizationAttribute, cmvz::kApplicationId);
  auth.setValue("ops,G,1015;joe,U,32");
  // A second value on the attribute must not reach the list: only the text of the first one is
  // read.
  auth.setValue("second,U,1");
  EXPECT_EQ(text(Authorization(auth, kUnix)), "joe,U,32;ops,G,1015");

  CMAttribute otherNumber(cmvz::kAuthorizationAttribute - 1, cmvz::kApplicationId);
  otherNumber.setValue("joe,U,32");
  CMAttribute frameworkNumber(cmvz::kAuthorizationAttribute, 0);
  frameworkNumber.setValue("joe,U,32");
  for (const CMAttribute* attribute : {&otherNumber, &frameworkNumber}) {
    // Starting from a non-empty value shows that assigning the wrong attribute clears the list
    // instead of keeping the old elements.
    Authorization authorization("left,U,1", kUnix);
    authorization = *attribute;
    EXPECT_TRUE(authorization.isEmpty());
    EXPECT_TRUE(Authorization(*attribute, kUnix).isEmpty());
  }

  Authorization replaced("left,U,1", kUnix);
  replaced = auth;
  EXPECT_EQ(text(replaced), "joe,U,32;ops,G,1015");
  // Assigning text replaces the elements but carries no platform type, so the one set at
  // construction stays in force.
  replaced = std::string_view("kim,U,2");
  EXPECT_EQ(text(replaced), "kim,U,2");
  EXPECT_EQ(replaced.platformType(), kUnix);
}

TEST(VZAuthorization, CopiesAreWholeAndIndependent) {
  Authorization original("JOE,U,32;ops,G,5", kWindowsNT);
  Authorization target("left,U,1", kUnix);
  // Assignment between two values takes over the platform type as well, unlike assignment from an
  // attribute or from text.
  target = original;
  EXPECT_EQ(target.platformType(), kWindowsNT);
  EXPECT_EQ(text(target), "JOE,U,32;ops,G,5");
  // The copied elements keep their case rule.
  EXPECT_TRUE(target == Authorization("joe,U,32;OPS,G,5", kWindowsNT));

  Authorization copy(original);
  // Renaming in the copy must not show in the original, which would happen if both lists shared
  // their elements.
  copy.resolveIDs(Authorization("joe,U,32", kWindowsNT));
  EXPECT_EQ(text(copy), "joe,U,32;ops,G,5");
  EXPECT_EQ(text(original), "JOE,U,32;ops,G,5");

  target = target;  // NOLINT: self-assignment keeps the value
  EXPECT_EQ(text(target), "JOE,U,32;ops,G,5");
}

TEST(VZAuthorization, InsertAndRemoveKeepTheOrder) {
  Authorization authorization("b,U,1;d,U,1", kUnix);
  // The list takes ownership of the element and finds its place by sort order, not by order of
  // insertion; a null pointer is ignored.
  authorization.insert(std::make_unique<Element>("c,G,4", kUnix));
  authorization.insert(std::make_unique<Element>("a,U,4", kUnix));
  authorization.insert(nullptr);
  EXPECT_EQ(text(authorization), "a,U,4;b,U,1;c,G,4;d,U,1");

  // Removal hands ownership back to the caller. Of a, b, c, d it takes b, leaving indexes 0 to 2,
  // so the later removeAt(3) is out of range, returns null and changes nothing.
  std::unique_ptr<Element> removed = authorization.removeAt(1);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->principal(), "b");
  EXPECT_EQ(authorization.removeAt(3), nullptr);
  EXPECT_EQ(text(authorization), "a,U,4;c,G,4;d,U,1");
  authorization.clearAndDestroy();
  EXPECT_EQ(text(authorization), "");
}

TEST(VZAuthorization, ResolveTakesOverSpellingsWhereNamesIgnoreCase) {
  struct Case {
    int platformType;
    const char* defined;
    const char* actual;
    const char* resolved;
  };
  // Only the spelling is taken over; bits stay as defined, so JOE with 32 against joe with 1
  // becomes joe with 32. In the Amy row the search for Amy fails and the start stays at 0, which
  // is why BOB still finds bob there.
  const Case cases[] = {
      {kWindowsNT, "JOE,U,32", "joe,U,32", "joe,U,32"},
      {kTandem, "JOE,U,32;Ops,G,5", "joe,U,1;OPS,G,1015", "joe,U,32;OPS,G,5"},
      // Where case counts, JOE and joe are two accounts: nothing is renamed.
      {kUnix, "JOE,U,32", "joe,U,32", "JOE,U,32"},
      {kNoPlatform, "JOE,U,32", "joe,U,32", "JOE,U,32"},
      // Each search starts after the previous match, so a user and a group of one name
      // take the spellings of the user and the group that follow each other.
      {kWindowsNT, "a,U,1;A,G,1", "A,U,1;a,G,1", "A,U,1;a,G,1"},
      // A principal the actual value lacks keeps its spelling and moves no search start.
      {kWindowsNT, "Bob,U,1;KIM,U,1;Zed,U,1", "bob,U,1;kim,U,1", "bob,U,1;kim,U,1;Zed,U,1"},
      {kWindowsNT, "Amy,U,1;BOB,U,1", "bob,U,1", "Amy,U,1;bob,U,1"},
      {kWindowsNT, "JOE,U,32", "", "JOE,U,32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.defined) + " | " + c.actual + " | platform " + std::to_string(c.platformType));
    Authorization defined(c.defined, c.platformType);
    defined.resolveIDs(Authorization(c.actual, c.platformType));
    EXPECT_EQ(text(defined), c.resolved);
  }
}

TEST(VZAuthorization, ResolveTracesEachChangedName) {
  // The sink has to exist before resolveIDs runs, or the trace lines would not be captured.
  zebtest::CapturingTraceSink trace;
  Authorization defined("JOE,U,32;ops,G,5", kWindowsNT);
  defined.resolveIDs(Authorization("joe,U,32;ops,G,5", kWindowsNT));
  EXPECT_EQ(trace.count("Changing id string from JOE to joe"), 1);
  // Counting the bare prefix as well shows that ops, spelled alike in both values, produced no
  // line of its own.
  EXPECT_EQ(trace.count("Changing id string"), 1);
}

}  // namespace vz_authorization_test
