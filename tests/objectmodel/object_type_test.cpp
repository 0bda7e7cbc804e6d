/*
 * Checks CMObjectType against tables of integer types: whether a type is a model, a root or a
 * reference, whether it is persistent, and which kinds it may hold. The answers are the ints 0 and
 * 1. The last test follows one containment question through the trace.
 */
#include "objectmodel/object_type.h"

#include <gtest/gtest.h>

#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace object_type_test {

TEST(ObjectTypeTest, BitPredicates) {
  struct Case {
    int type;
    int model;
    int root;
    int ref;
    int prototypeTree;
  };
  // Type 26 is 16 + 10: a root like 16 and a model like 10. Type 16 alone is a root but no model,
  // and still belongs to the prototype tree.
  const Case cases[] = {
      {1, 0, 0, 0, 0},  {2, 0, 0, 0, 0},  {4, 0, 0, 0, 0},  {5, 0, 0, 1, 1},  {6, 0, 0, 1, 1},
      {7, 0, 0, 0, 0},  {10, 1, 0, 0, 1}, {12, 1, 0, 0, 1}, {15, 1, 0, 0, 1}, {26, 1, 1, 0, 1},
      {28, 1, 1, 0, 1}, {32, 0, 0, 0, 0}, {64, 0, 0, 0, 0}, {16, 0, 1, 0, 1}, {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CMObjectType type(c.type);
    EXPECT_EQ(type.isModel(), c.model);
    EXPECT_EQ(type.isModelRoot(), c.root);
    EXPECT_EQ(type.isModelRef(), c.ref);
    EXPECT_EQ(type.isModelReference(), c.ref);
    EXPECT_EQ(type.livesInPrototypeTree(), c.prototypeTree);
    EXPECT_EQ(type.livesInDefinedTree(), 1 - c.prototypeTree);
  }
}

TEST(ObjectTypeTest, PersistentTypes) {
  // The range runs past both ends of the stored types, so negative numbers, 0 and those above 64
  // are covered.
  for (int t = -2; t <= 70; ++t) {
    SCOPED_TRACE(t);
    bool stored = (t >= 1 && t <= 7) || t == 10 || t == 11 || t == 12 || t == 15 || t == 26 ||
                  t == 27 || t == 28 || t == 33 || t == 34 || t == 36 || t == 37 || t == 38 ||
                  t == 40 || t == 64;
    EXPECT_EQ(CMObjectType(t).isPersistent(), stored ? 1 : 0);
  }
  for (int t : {32, 35, 39, 65, 66}) EXPECT_EQ(CMObjectType(t).isPersistent(), 0) << t;
}

TEST(ObjectTypeTest, ContainmentTable) {
  struct Case {
    int type;
    int kind;
    int inside;
  };
  // The object asked is the container and the argument is what goes inside: {2, 3, 1} means type 2
  // may hold type 3, while {3, 2, 0} denies the reverse. Type 11 may hold its own kind, type 12
  // may not.
  const Case cases[] = {
      {2, 3, 1},   {1, 2, 1},   {1, 64, 1},  {1, 1, 0},   {2, 2, 0},   {3, 3, 1},   {3, 2, 0},
      {4, 4, 0},   {4, 3, 0},   {5, 6, 0},   {65, 4, 0},  {12, 12, 0}, {11, 11, 1}, {11, 6, 1},
      {10, 10, 0}, {10, 11, 1}, {28, 11, 0}, {28, 12, 1}, {28, 15, 1}, {27, 11, 1}, {27, 10, 0},
      {26, 10, 1}, {26, 5, 1},  {64, 64, 0}, {7, 64, 1},  {7, 3, 1},   {7, 4, 0},   {15, 6, 1},
      {15, 15, 0}, {33, 4, 0},  {35, 4, 0},  {0, 0, 0},   {-1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " holds " << c.kind);
    EXPECT_EQ(CMObjectType(c.type).canExistWithin(CMObjectType(c.kind)), c.inside);
  }
}

TEST(ObjectTypeTest, StructuralTestsAreTracedUnderTheirUnit) {
  // The setting and the sink must both be in place before the call. Exactly two lines are
  // expected, so nothing the call does inside adds a line of its own.
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCMOT=0x40");
  zebtest::CapturingTraceSink sink;
  EXPECT_EQ(CMObjectType(2).canExistWithin(3), 1);
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].unit, "ZEBCCMOT");
  EXPECT_EQ(lines[0].text, "Entry canExistWithin");
  EXPECT_EQ(lines[1].text, "Exit canExistWithin, value 1");
}

}  // namespace object_type_test
