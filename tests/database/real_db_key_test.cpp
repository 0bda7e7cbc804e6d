/*
 * Checks a database key bound to a work unit, and the record that adds data to such a key. The
 * cases change one part at a time to show which parts count in equality. The last test follows a
 * record through conversion from and to the returned form, and through assignment, to show what
 * each carries over and what it leaves behind.
 */
#include <gtest/gtest.h>

#include <memory>

#include "database/real_db_key.h"

namespace real_db_key_test {

const CMConfigHandle kParent = CMConfigHandle::createPermanentHandle(3, 30);
const CMConfigHandle kItem = CMConfigHandle::createPermanentHandle(4, 31);
const CMWorkUnitId kUnit(0, 5);

// The fifth argument, 0 here, is the deleted flag; the equality cases below set it to 1 by hand. A
// null attribute text is allowed.
CMRecordData dataOf(const char* attributes, const char* name) {
  return CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(7), attributes, 0, name);
}

TEST(RealDBKey, EqualityNeedsTheSameUnitAndHandles) {
  const CMRealDBKey key(CMDataBaseKey(kParent, kItem), kUnit);
  struct Case {
    const char* label;
    CMRealDBKey other;
    bool equal;
  };
  // Each unequal case differs from the key in one part only. "other unit" keeps the low word 5 and
  // changes just the high word, so comparing low words alone would fail it.
  const Case cases[] = {
      {"same", CMRealDBKey(CMDataBaseKey(kParent, kItem), CMWorkUnitId(0, 5)), true},
      {"other unit", CMRealDBKey(CMDataBaseKey(kParent, kItem), CMWorkUnitId(1, 5)), false},
      {"no unit", CMRealDBKey(CMDataBaseKey(kParent, kItem)), false},
      {"other handle", CMRealDBKey(CMDataBaseKey(kParent, kParent), kUnit), false},
      {"other parent", CMRealDBKey(CMDataBaseKey(kItem, kItem), kUnit), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(key.isEqual(&c.other), c.equal);
  }
  EXPECT_EQ(key.isA(), 32761);
  EXPECT_TRUE(CMRealDBKey().isNull());
  // A record is another class, even with the same key and unit.
  const CMDataBaseRecord record(key, dataOf("1=A", "N"));
  EXPECT_FALSE(key.isEqual(&record));
}

TEST(RealDBKey, ComesFromTheFrameworkAllocatorAndClonesToAPlainKey) {
  std::unique_ptr<CMRealDBKey> key(new CMRealDBKey(CMDataBaseKey(kParent, kItem), kUnit));
  // The caller owns the clone, hence the second unique_ptr. Its exact type is the plain key, so
  // the work unit does not travel with it.
  std::unique_ptr<CMDataBaseKey> clone(key->clone());
  EXPECT_EQ(typeid(*clone), typeid(CMDataBaseKey));
  EXPECT_EQ(clone->getHandle(), kItem);
}

TEST(DataBaseRecord, EqualityComparesUnitKeyAndWholeData) {
  const CMDataBaseRecord record(CMRealDBKey(CMDataBaseKey(kParent, kItem), kUnit), dataOf("1=A", "N"));
  struct Case {
    const char* label;
    CMDataBaseRecord other;
    bool equal;
  };
  // The name takes no part in equality: "M" against "N" still compares equal. The attribute text
  // must match to its end, since "1=A2=B" begins with the whole of "1=A" and is unequal, and a
  // null text differs from a filled one.
  const Case cases[] = {
      {"other name only", CMDataBaseRecord(CMRealDBKey(CMDataBaseKey(kParent, kItem), kUnit), dataOf("1=A", "M")),
       true},
      {"attributes extended", CMDataBaseRecord(CMRealDBKey(CMDataBaseKey(kParent, kItem), kUnit),
                                               dataOf("1=A2=B", "N")),
       false},
      {"no attributes", CMDataBaseRecord(CMRealDBKey(CMDataBaseKey(kParent, kItem), kUnit), dataOf(nullptr, "N")),
       false},
      {"other unit", CMDataBaseRecord(CMRealDBKey(CMDataBaseKey(kParent, kItem), CMWorkUnitId(0, 6)),
                                      dataOf("1=A", "N")),
       false},
      {"other deleted flag", CMDataBaseRecord(CMRealDBKey(CMDataBaseKey(kParent, kItem), kUnit),
                                              CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(7), "1=A",
                                                           1, "N")),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(record.isEqual(&c.other), c.equal);
  }
  EXPECT_TRUE(record.isEqual(&record));
  EXPECT_EQ(record.isA(), 32760);
}

TEST(DataBaseRecord, ConvertsToAndFromTheReturnedRecord) {
  const CMReturnedDataRecord returned(CMDataBaseKey(kParent, kItem), dataOf("1=A", "NAME"));
  const CMDataBaseRecord record(returned);
  // isNull answers for the work unit here, not for the handles: a returned record has no unit, so
  // the result is null although both handles are set.
  EXPECT_TRUE(record.isNull());
  EXPECT_EQ(record.getHandle(), kItem);
  EXPECT_EQ(record.getParentHandle(), kParent);
  EXPECT_STREQ(record.getAttributeString(), "1=A");

  // Key and data of the bound record, its work unit dropped.
  const CMDataBaseRecord bound(CMRealDBKey(CMDataBaseKey(kParent, kItem), kUnit), dataOf("2=B", "BOUND"));
  // The same record is passed twice, first as the key and then as the data, since it can serve as
  // either.
  const CMReturnedDataRecord back(bound, bound);
  EXPECT_EQ(back.getKey().getHandle(), kItem);
  EXPECT_STREQ(back.getData().getAttributeString(), "2=B");
  EXPECT_STREQ(back.getData().getObjectName(), "BOUND");

  // The target starts with no unit, no handles and no attributes, so whatever it holds afterwards
  // came from the assignment. Its name differs from the source's to show that assignment leaves
  // the name alone: "TARGET" stays while unit, handle and attributes become those of bound.
  CMDataBaseRecord target(CMRealDBKey(), dataOf(nullptr, "TARGET"));
  target = bound;
  // The qualified call picks the work unit's own comparison, so only the unit is tested here.
  EXPECT_TRUE(target.CMWorkUnitId::operator==(kUnit));
  EXPECT_EQ(target.getHandle(), kItem);
  EXPECT_STREQ(target.getAttributeString(), "2=B");
  EXPECT_STREQ(target.getObjectName(), "TARGET");
}

}  // namespace real_db_key_test
