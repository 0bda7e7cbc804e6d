/*
 * Checks the value types that carry a stored record: a key of two handles, the record's data, the
 * record that joins both, and the set that hands records out. Tests build their input from three
 * shared handles and one helper, then compare the results through the getters. They mainly settle
 * ownership and edge cases: which texts are copied, moved or kept, how null differs from empty,
 * and who deletes a record taken from a set.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "objectmodel/data_base_record.h"
#include "tests/support/capture_trace.h"

namespace data_base_record_test {

const CMConfigHandle kParent = CMConfigHandle::createPermanentHandle(3, 10);
const CMConfigHandle kItem = CMConfigHandle::createPermanentHandle(4, 11);
const CMConfigHandle kBasedOn = CMConfigHandle::createPermanentHandle(27, 12);

// Sets the deleted flag to 1 and the resource type to 4096 + 7 = 4103, the values the assignment
// and print tests expect back. Either text may be null.
CMRecordData dataOf(const char* attributes, const char* name) {
  return CMRecordData(CMObjectType(4), kBasedOn, CMResourceType(4096 + 7), attributes, 1, name);
}

// Both constructor arguments have one type, so swapped handles would still compile; only these
// comparisons hold the order.
TEST(DataBaseKey, TakesTheParentFirst) {
  const CMDataBaseKey key(kParent, kItem);
  EXPECT_EQ(key.getParentHandle(), kParent);
  EXPECT_EQ(key.getHandle(), kItem);

  CMDataBaseKey changed;
  changed.setHandle(kParent);
  changed.setParentHandle(kItem);
  EXPECT_EQ(changed.getHandle(), kParent);
  EXPECT_EQ(changed.getParentHandle(), kItem);
}

TEST(DataBaseKey, TheKeyOfARecordClonesToAPlainKey) {
  const CMReturnedDataRecord record(CMDataBaseKey(kParent, kItem), dataOf("A", "N"));
  std::unique_ptr<CMDataBaseKey> clone(record.getKey().clone());
  // typeid looks at the object behind the pointer, so a clone of a derived key class would fail
  // here even though a base pointer holds it.
  EXPECT_EQ(typeid(*clone), typeid(CMDataBaseKey));
  EXPECT_EQ(clone->getParentHandle(), kParent);
  EXPECT_EQ(clone->getHandle(), kItem);
}

// A name is kept whole, never cut: one longer than the stores hold is told by nameFits,
// so that the stores refuse it.
TEST(RecordData, NamesAreKeptWholeAndDefaulted) {
  struct Case {
    const char* label;
    const char* name;
    std::string expected;
    bool fits;
  };
  // The table keeps pointers into these strings, so they have to outlive it. 64 characters is the
  // longest name that fits; 65 and 70 are kept in full but reported as not fitting.
  const std::string longName(70, 'q');
  const std::string fullName(64, 'n');
  const std::string oneMore(65, 'n');
  const Case cases[] = {
      {"null", nullptr, "", true},
      {"empty", "", "", true},
      {"64 characters", fullName.c_str(), fullName, true},
      {"65 characters", oneMore.c_str(), oneMore, false},
      {"longer", longName.c_str(), longName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(dataOf(nullptr, c.name).getName(), c.expected);
    EXPECT_EQ(dataOf(nullptr, c.name).nameFits(), c.fits);
  }

  CMRecordData data = dataOf(nullptr, "X");
  // A null given to the setter stores one blank and answers null, as there is no text to step
  // behind; a null given to the constructor leaves the name empty instead.
  EXPECT_EQ(data.setObjectName(nullptr), nullptr);
  EXPECT_STREQ(data.getObjectName(), " ");

  // Packed names are walked with the answer: it points behind the NUL of the given text.
  const char packed[] = "FIRST\0SECOND";
  const char* next = data.setObjectName(packed);
  EXPECT_STREQ(data.getObjectName(), "FIRST");
  // FIRST takes 5 characters and its NUL one more, so the answer is packed + 6, the S of SECOND,
  // ready for the next call.
  EXPECT_EQ(next, packed + 6);
  data.setObjectName(longName.c_str());
  EXPECT_EQ(std::string(data.getObjectName()), longName);
  EXPECT_FALSE(data.nameFits());
}

TEST(RecordData, AttributeTextIsACopyWithItsLength) {
  std::string text = "1=A";
  CMRecordData data = dataOf(text.c_str(), "N");
  text[0] = '9';
  EXPECT_STREQ(data.getAttributeString(), "1=A");
  // The length counts the closing NUL: 3 characters give 4. It thereby tells no text (0) from an
  // empty text (1), as the next steps show.
  EXPECT_EQ(data.getAttributeLength(), 4);

  data.setAttributeString(nullptr);
  EXPECT_EQ(data.getAttributeString(), nullptr);
  EXPECT_EQ(data.getAttributeLength(), 0);
  data.setAttributeString("");
  EXPECT_STREQ(data.getAttributeString(), "");
  EXPECT_EQ(data.getAttributeLength(), 1);

  const CMRecordData empty;
  EXPECT_EQ(empty.getAttributeString(), nullptr);
  EXPECT_EQ(empty.getObjectType().getType(), 0);
  EXPECT_TRUE(empty.getBasedOnHandle().isNull());
  EXPECT_EQ(empty.getDeletedFlag(), 0);
  EXPECT_STREQ(empty.getObjectName(), "");
}

// Both assignments take the key, the data and the flag and leave the target its own
// name; a move takes the attribute text's buffer over (a work unit's records are moved
// by the thousand), a copy leaves the source whole.
TEST(ReturnedDataRecord, AssignmentKeepsTheTargetsName) {
  const std::string text(200, 'A');
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    CMReturnedDataRecord source(CMDataBaseKey(kParent, kItem), dataOf(text.c_str(), "SOURCE"));
    source.setNothingStoredBelow(true);
    const char* buffer = source.getData().getAttributeString();
    // Each field of the target's data differs from the source's, type 9 against 4, resource type 1
    // against 4103, flag 0 against 1, so a field the assignment skipped would show below.
    CMReturnedDataRecord target(CMDataBaseKey(), CMRecordData(CMObjectType(9), CMConfigHandle(), CMResourceType(1),
                                                              "OLD", 0, "TARGET"));
    if (move) {
      target = std::move(source);
    } else {
      target = source;
      EXPECT_EQ(source.getData().getAttributeText(), text);
    }
    EXPECT_EQ(target.getData().getAttributeString() == buffer, move);
    EXPECT_EQ(target.getData().getAttributeText(), text);
    EXPECT_STREQ(target.getData().getObjectName(), "TARGET");
    EXPECT_EQ(target.getKey().getHandle(), kItem);
    EXPECT_EQ(target.getKey().getParentHandle(), kParent);
    EXPECT_EQ(target.getData().getObjectType().getType(), 4);
    EXPECT_EQ(target.getData().getBasedOnHandle(), kBasedOn);
    EXPECT_EQ(target.getData().getResourceType().getType(), 4096 + 7);
    EXPECT_EQ(target.getData().getDeletedFlag(), 1);
    EXPECT_TRUE(target.nothingStoredBelow());

    // Assigning a record to itself must change nothing; an assignment that released the target's
    // text before reading the source would lose it here.
    CMReturnedDataRecord& self = target;
    if (move) {
      target = std::move(self);
    } else {
      target = self;
    }
    EXPECT_EQ(target.getData().getAttributeText(), text);
    EXPECT_STREQ(target.getData().getObjectName(), "TARGET");
  }

  const CMReturnedDataRecord source(CMDataBaseKey(kParent, kItem), dataOf("1=A", "SOURCE"));
  const CMReturnedDataRecord copy(source);
  EXPECT_STREQ(copy.getData().getObjectName(), "SOURCE");
}

TEST(ReturnedDataRecord, EqualityGoesByKeyAndObjectType) {
  const CMReturnedDataRecord record(CMDataBaseKey(kParent, kItem), dataOf("1=A", "N"));
  struct Case {
    const char* label;
    CMReturnedDataRecord other;
    bool equal;
  };
  // The first row changes everything outside the key and the object type and still counts as
  // equal. Each of the others changes just one of object type, handle or parent, and that alone
  // makes the records unequal.
  const Case cases[] = {
      {"other attributes, name, flags", CMReturnedDataRecord(CMDataBaseKey(kParent, kItem),
                                                             CMRecordData(CMObjectType(4), CMConfigHandle(),
                                                                          CMResourceType(0), "2=B", 0, "M")),
       true},
      {"other object type", CMReturnedDataRecord(CMDataBaseKey(kParent, kItem),
                                                 CMRecordData(CMObjectType(5), kBasedOn, CMResourceType(4103), "1=A",
                                                              1, "N")),
       false},
      {"other handle", CMReturnedDataRecord(CMDataBaseKey(kParent, kBasedOn), dataOf("1=A", "N")), false},
      {"other parent", CMReturnedDataRecord(CMDataBaseKey(kItem, kItem), dataOf("1=A", "N")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(record.isEqual(&c.other), c.equal);
  }
  EXPECT_EQ(record.isA(), 32759);
  // isEqual also accepts objects of other classes: this handle compares unequal to the record,
  // though it is the one in the record's key.
  EXPECT_FALSE(record.isEqual(&kItem));
}

TEST(ReturnedDataRecord, PrintWritesEveryFieldLine) {
  zebtest::CapturingTraceSink sink;
  // The percent sign has to come out as it stands; a text used as a format string would be
  // altered. Its 5 characters and the NUL make the printed CharAttrLen 6.
  const CMReturnedDataRecord record(CMDataBaseKey(kParent, kItem), dataOf("1=A%d", "NAME"));
  record.print(nullptr);
  const auto texts = sink.texts();
  char item[CMConfigHandle::kExternCharSize];
  char parent[CMConfigHandle::kExternCharSize];
  char basedOn[CMConfigHandle::kExternCharSize];
  const std::string expected[] = {
      std::string("Handle       = '") + kItem.getExternChar(item, sizeof item) + "'",
      std::string("ParentHandle = '") + kParent.getExternChar(parent, sizeof parent) + "'",
      "Type          = 4",
      "ResourceType  = 4103",
      "ObjectName    = 'NAME'",
      std::string("BasedOnHandle = '") + kBasedOn.getExternChar(basedOn, sizeof basedOn) + "'",
      "DeletedFlag   = True",
      "CharAttrLen   = 6",
      "Attributes    = 1=A%d",
  };
  // Nine field lines and at least two more, the heading and the hex print, are needed. Stopping
  // here when there are fewer keeps the subtraction below from wrapping around.
  ASSERT_GE(texts.size(), std::size(expected) + 2);
  EXPECT_EQ(texts.front().rfind("Print of CMReturnedDataRecord @ ", 0), 0u) << texts.front();
  EXPECT_EQ(sink.count("CMReturnedDataRecord Hex Print"), 1);
  const std::size_t first = texts.size() - std::size(expected);
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(texts[first + i], expected[i]);
}

// A set hands its records out in the order they came, lent (still the set's) or given
// (the caller's, with its name); a set read to its end answers null.
TEST(ReturnedRecordSet, HandsOutRecordsInOrderLentOrGiven) {
  CMReturnedRecordSet set;
  set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(kParent, kItem), dataOf("<1;0;1;A;>", "FIRST")));
  CMReturnedDataRecord& filled = set.addEmpty();
  filled.getKey().setHandle(kBasedOn);
  filled.getData().adoptAttributeString("<2;0;1;B;>");
  set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(kParent, kParent), dataOf(nullptr, "THIRD")));
  ASSERT_EQ(set.entries(), 3u);

  const CMReturnedDataRecord* first = set.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getKey().getHandle(), kItem);
  EXPECT_STREQ(first->getData().getAttributeString(), "<1;0;1;A;>");
  EXPECT_STREQ(first->getData().getObjectName(), "FIRST");
  const CMReturnedDataRecord* second = set.next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getKey().getHandle(), kBasedOn);
  EXPECT_STREQ(second->getData().getAttributeString(), "<2;0;1;B;>");
  // entries() counts what has not been handed out: 3 records less 2 lent leaves 1.
  EXPECT_EQ(set.entries(), 1u);
  // Lent records stay readable while the set lives.
  EXPECT_STREQ(first->getData().getAttributeString(), "<1;0;1;A;>");

  // get() passes ownership on, so a unique_ptr holds the record; those from next() must not be
  // deleted by the caller.
  std::unique_ptr<CMReturnedDataRecord> third(set.get());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->getKey().getHandle(), kParent);
  EXPECT_EQ(third->getData().getAttributeString(), nullptr);
  EXPECT_STREQ(third->getData().getObjectName(), "THIRD");
  EXPECT_EQ(set.entries(), 0u);
  EXPECT_EQ(set.next(), nullptr);
  EXPECT_EQ(set.get(), nullptr);
}

}  // namespace data_base_record_test
