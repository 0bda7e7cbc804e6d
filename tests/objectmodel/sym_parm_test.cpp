/*
 * Checks symbolic parameters, the sets that hold them, and their form as the value of attribute 1.
 * A set is written there as NAME=VALUE or NAME=VALUE=DESCRIPTION, separated by commas, and is read
 * back by assigning the attribute to a set. A set also serves as the table from which '&'
 * references in parameters and attributes are replaced, which yields new objects and leaves the
 * source as it was. Names are case-sensitive, and assignment keeps only the first parameter of a
 * name.
 */
#include "objectmodel/sym_parm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/return_code.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"

namespace sym_parm_test {

// Asks the attribute for the size it needs, lets it fill the buffer, and returns through c_str()
// so that the string ends at the first null character and carries no unused tail.
std::string textForm(const CMAttribute& a) {
  std::string buf(static_cast<std::size_t>(a.getCharAttributeSize()), '\0');
  a.getCharAttribute(buf.data(), static_cast<int>(buf.size()));
  return buf.c_str();
}

struct Expected {
  const char* name;
  const char* value;
  const char* description;
  int kind;
};

// Compares in order, since position is part of the result. It suits only parameters whose
// description code is 0, and the assertion on the count keeps the loop from indexing past the end
// of the set.
void expectParms(const CMSymParmSet& set, const std::vector<Expected>& expected) {
  ASSERT_EQ(set.entries(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(set[i]->getName(), expected[i].name);
    EXPECT_STREQ(set[i]->getValue(), expected[i].value);
    EXPECT_STREQ(set[i]->getUserParmDescription(), expected[i].description);
    EXPECT_EQ(set[i]->getType(), expected[i].kind);
    EXPECT_EQ(set[i]->getDescription(), 0);
  }
}

// Builds attribute 1, the one a set reads its parameters from, with the text as its only value.
CMSymParmSet readValue(const char* value) {
  CMAttribute a(1, 0);
  a.setValue(value);
  CMSymParmSet set;
  set = a;
  return set;
}

TEST(SymParmTest, AttributeOneWritten) {
  CMSymParmSet set;
  set.insert(new CMSymParm("NODE", "N1", CMSymParm::kSystemParm, 4, nullptr));
  set.insert(new CMSymParm("PORT", "1414", CMSymParm::kUserParm, 0, "listener port"));
  // The fields are attribute id, index, number of values, and the values. NODE's description code
  // 4 is not written; only PORT's own description text is. An empty set still writes one value, an
  // empty one, so its count is 1 as well.
  EXPECT_EQ(textForm(CMAttribute(set)), "1;0;1;NODE=N1,PORT=1414=listener port;");
  EXPECT_EQ(textForm(CMAttribute(CMSymParmSet())), "1;0;1;;");

  CMSymParmSet refs;
  refs.insert(new CMSymParm("A", "&B;x", CMSymParm::kUserParm, 0, nullptr));
  const CMAttribute withRefs(refs);
  EXPECT_EQ(withRefs.containsSymbolicReferences(), 1);
  // The ';' inside the value is doubled, because a single one ends a value in this form.
  EXPECT_EQ(textForm(withRefs), "1;0;1;A=&B;;x;");
}

TEST(SymParmTest, AttributeOneRead) {
  struct Case {
    const char* value;
    std::vector<Expected> parms;
  };
  // Names are cut to 48 characters, so 60 become 48, while the value of 41 characters is kept
  // whole.
  const std::string longName(60, 'N');
  const std::string cutName(48, 'N');
  const std::string longValue = "V" + std::string(40, 'v');
  const std::string longPiece = longName + "=" + longValue;
  // Pieces that are empty or lack '=' are skipped. The second '=' starts the description, which
  // may itself contain '=', but with nothing after it the '=' stays in the value: "A=B=" gives
  // "B=". Blanks in front and around the name are kept, and the one at the very end is dropped.
  // Kind 4 is given to the option name only in its exact spelling.
  const std::vector<Case> cases = {
      {"NODE=N1,PORT=1414=listener port", {{"NODE", "N1", "", 2}, {"PORT", "1414", "listener port", 2}}},
      {"NODE=N1,,PORT=1414", {{"NODE", "N1", "", 2}, {"PORT", "1414", "", 2}}},
      {",NOEQUALS,A=,", {{"A", "", "", 2}}},
      {"A=B=", {{"A", "B=", "", 2}}},
      {"A=B=C=D", {{"A", "B", "C=D", 2}}},
      {"UNIQSYS=YES,uniqsys=YES", {{"UNIQSYS", "YES", "", 4}, {"uniqsys", "YES", "", 2}}},
      {"X=1,X=2", {{"X", "1", "", 2}}},
      {" A = b ", {{" A ", " b", "", 2}}},
      {"=anon", {{"", "anon", "", 2}}},
      {longPiece.c_str(), {{cutName.c_str(), longValue.c_str(), "", 2}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    expectParms(readValue(c.value), c.parms);
  }
}

TEST(SymParmTest, ReadingOtherAttributesAndSets) {
  CMSymParmSet set = readValue("X=1");
  CMAttribute other(2, 0);
  other.setValue("Y=2");
  // An attribute other than 1 leaves the set untouched, unlike attribute 1 without values, which
  // empties it.
  set = other;
  expectParms(set, {{"X", "1", "", 2}});

  CMAttribute noValues(1, 0);
  set = noValues;
  EXPECT_EQ(set.entries(), 0u);

  CMAttribute second(1, 0);
  second.setValue("A=1");
  second.setValue("B=2");
  // Only the first value is read, so B=2 does not appear.
  set = second;
  expectParms(set, {{"A", "1", "", 2}});

  CMAttributeSet attributes;
  attributes.insert(new CMAttribute(other));
  // No attribute 1 is in here yet, so the set keeps A until one is added below.
  set = attributes;
  expectParms(set, {{"A", "1", "", 2}});
  attributes.insert(new CMAttribute(readValue("Z=9=zed")));
  set = attributes;
  expectParms(set, {{"Z", "9", "zed", 2}});
}

TEST(SymParmTest, SetOperations) {
  CMSymParmSet set;
  auto* x = new CMSymParm("X", "1", CMSymParm::kUserParm, 0, nullptr);
  EXPECT_EQ(set.insertUniqueParm(x), 1);
  // Lives on the stack, so the set must not keep it; the refused insert returns 0 and leaves the
  // object with the caller.
  CMSymParm duplicate("X", "9", CMSymParm::kUserParm, 0, nullptr);
  EXPECT_EQ(set.insertUniqueParm(&duplicate), 0);
  EXPECT_EQ(set.findSymbolName("X"), x);
  EXPECT_EQ(set.findSymbolName("x"), nullptr);
  EXPECT_EQ(set.findSymbolName(nullptr), nullptr);

  CMSymParmSet other;
  other.insert(new CMSymParm("X", "2", CMSymParm::kUserParm, 0, nullptr));
  other.insert(new CMSymParm("Y", "3", CMSymParm::kUserParm, 0, nullptr));
  // The existing X=1 wins over the other set's X=2; only Y is new.
  set.merge(other);
  expectParms(set, {{"X", "1", "", 2}, {"Y", "3", "", 2}});

  // Assignment copies in order and drops a repeated name.
  CMSymParmSet repeated;
  repeated.insert(new CMSymParm("A", "1", CMSymParm::kUserParm, 0, nullptr));
  repeated.insert(new CMSymParm("A", "2", CMSymParm::kUserParm, 0, nullptr));
  set = repeated;
  expectParms(set, {{"A", "1", "", 2}});
  CMSymParmSet& alias = set;
  // Self-assignment must not clear the set before its parameters have been copied.
  set = alias;
  expectParms(set, {{"A", "1", "", 2}});
  const CMSymParmSet copy(other);
  // The copy holds its own parameter objects, so neither set depends on the other's lifetime.
  EXPECT_NE(copy[0], other[0]);
  EXPECT_STREQ(copy[1]->getValue(), "3");
}

TEST(SymParmTest, ParameterFields) {
  const CMSymParm longValue("N", "a value longer than twelve", CMSymParm::kSystemParm, 3, "d");
  const CMSymParm copy(longValue);
  EXPECT_STREQ(copy.getValue(), "a value longer than twelve");
  EXPECT_STREQ(copy.getUserParmDescription(), "d");
  EXPECT_EQ(copy.getType(), 3);
  EXPECT_NE(copy.getValue(), longValue.getValue());
  // Equality looks at the name alone; value, type and description differ here.
  EXPECT_TRUE(copy == CMSymParm("N", "other", 1, 0, nullptr));
  EXPECT_TRUE(copy.isEqual(&longValue));
  EXPECT_EQ(copy.isA(), 32766);

  CMSymParm p("P", "short", CMSymParm::kUserParm, 0, nullptr);
  p.setValue("now a much longer value than before");
  EXPECT_STREQ(p.getValue(), "now a much longer value than before");
  // Null is accepted and leaves an empty string, so getValue() can still be read as text.
  p.setValue(nullptr);
  EXPECT_STREQ(p.getValue(), "");

  struct Resid {
    int code;
    unsigned long resid;
  };
  // Codes 1, 3 and 5 give 0x420000 + 6349 + code, for example 6352 for code 3. Codes outside the
  // range, such as 6 and -1, give 0, as does 0 itself.
  for (const Resid& r : {Resid{0, 0}, Resid{1, 0x420000 + 6350}, Resid{3, 0x420000 + 6352},
                         Resid{5, 0x420000 + 6354}, Resid{6, 0}, Resid{-1, 0}}) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(CMSymParm("D", "", 3, r.code, nullptr).getDescriptionResid(), r.resid);
  }

  for (const char* option : {"UNIQSYS", "DISCLITE", "AutoDiscover", "ZEB_AGENT_RETRY", "ZEB_LONG_RUNNING",
                             "LIMIT_RG_SIZE", "SEPARATE_RG_BY_PREFIX", "ZEB_COPY_PROTO_SEMANTICS",
                             "ZEB_DROPDOWN_SOURCE"}) {
    SCOPED_TRACE(option);
    // A user parameter with one of these names becomes type 4 by its name, but a parameter created
    // as a system one keeps type 3.
    EXPECT_EQ(CMSymParm(option, "", CMSymParm::kUserParm, 0, nullptr).getType(), 4);
    EXPECT_EQ(CMSymParm(option, "", CMSymParm::kSystemParm, 0, nullptr).getType(), 3);
  }
}

TEST(SymParmTest, ResolvedCopies) {
  CMSymParmSet set;
  set.insert(new CMSymParm("NODE", "QUEUEMANAGER1", CMSymParm::kSystemParm, 1, nullptr));
  set.insert(new CMSymParm("Q", "&NODE<1:5>.X", CMSymParm::kUserParm, 0, "queue"));

  std::unique_ptr<CMSymParm> q(set[1]->resolveSymbols(&set));
  // Characters 1 to 5 of QUEUEMANAGER1 are "QUEUE"; the '.' ends the reference and disappears, and
  // "X" follows. The resolved copy has type 1 and no description.
  EXPECT_STREQ(q->getValue(), "QUEUEX");
  EXPECT_EQ(q->getType(), 1);
  EXPECT_STREQ(q->getUserParmDescription(), "");

  std::unique_ptr<CMSymParmSet> resolved(set.resolveSymbols(&set));
  ASSERT_EQ(resolved->entries(), 2u);
  EXPECT_STREQ((*resolved)[0]->getValue(), "QUEUEMANAGER1");
  // NODE was inserted with description code 1, which the resolved copy does not carry over.
  EXPECT_EQ((*resolved)[0]->getDescription(), 0);
  EXPECT_STREQ((*resolved)[1]->getValue(), "QUEUEX");
  EXPECT_STREQ(set[1]->getValue(), "&NODE<1:5>.X");

  CMAttribute a(102, 1);
  a.setValue("&NODE");
  a.setValue("");
  a.setValue("&Q.-&MISSING");
  std::unique_ptr<CMAttribute> r(a.resolveSymbols(&set));
  // Q's value is itself resolved first, giving QUEUEX. The empty second value is written as a
  // blank, and &MISSING stays as written, so the result still counts as containing references.
  EXPECT_EQ(textForm(*r), "102;1;3;QUEUEMANAGER1; ;QUEUEX-&MISSING;");
  EXPECT_EQ(r->containsSymbolicReferences(), 1);
  std::unique_ptr<CMAttribute> plain(CMAttribute(7, 0).resolveSymbols(&set));
  EXPECT_EQ(textForm(*plain), "7;0;0;");
}

}  // namespace sym_parm_test
