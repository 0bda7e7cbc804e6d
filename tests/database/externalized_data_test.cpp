/*
 * Converts records to a single text and back, and checks both directions. The text has seven
 * fields parted by question marks: three handles, three numbers and the attribute text. The tests
 * build objects from records or raw text, read them through the accessors, and compare or
 * overwrite the base string directly. A counting subclass shows when parsing happens: the first
 * access parses and the fields are then kept, a failed parse is tried again on the next access,
 * and a text brought in by record assignment or swapText replaces what was parsed.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/externalized_data.h"

namespace externalized_data_test {

// The text form holds the type as its third number and the id as its seventh, so type 4 with id 11
// becomes <1;1;4;0;0;0;11;>. The three ids need one, two and three bytes and the three types
// differ, so a mixed-up or shortened field shows in a comparison.
const CMConfigHandle kItem = CMConfigHandle::createPermanentHandle(4, 11);
const CMConfigHandle kParent = CMConfigHandle::createPermanentHandle(3, 300);
const CMConfigHandle kBasedOn = CMConfigHandle::createPermanentHandle(27, 70000);
constexpr const char* kItemText = "<1;1;4;0;0;0;11;>";
constexpr const char* kParentText = "<1;1;3;0;0;0;300;>";
constexpr const char* kBasedOnText = "<1;1;27;0;0;0;70000;>";
constexpr const char* kNullText = "<1;1;0;0;0;0;0;>";

// Counts the parses the accessors ask for and lets tests call parse itself.
class CountingData : public CMExternalizedData {
 public:
  using CMExternalizedData::CMExternalizedData;
  using CMExternalizedData::operator=;
  // The accessors reach parse through a virtual call, which is what lets this override see them.
  // It counts before the base class runs, so failed parses are counted too.
  CMReturnCode parse() override {
    ++parses;
    return CMExternalizedData::parse();
  }
  // Copied along with the object, so the copy test has to set it back to 0 before it counts.
  int parses = 0;
};

// Fixes kItem below kParent with type 4, resource type 4103 and deleted flag 1, and leaves the
// based-on handle and the attributes to the test.
CMReturnedDataRecord recordOf(const CMConfigHandle& basedOn, const char* attributes) {
  return CMReturnedDataRecord(CMDataBaseKey(kParent, kItem),
                              CMRecordData(CMObjectType(4), basedOn, CMResourceType(4103), attributes, 1, "NAME"));
}

TEST(ExternalizedData, WritesTheSevenFieldsInOrder) {
  CMExternalizedData data(recordOf(kBasedOn, "1=A"));
  EXPECT_EQ(static_cast<const std::string&>(data),
            std::string(kItemText) + "?" + kParentText + "?" + kBasedOnText + "?4?4103?1?1=A");
  EXPECT_EQ(data.getHandle(), kItem);
  EXPECT_EQ(data.getParentHandle(), kParent);
  EXPECT_EQ(data.getBasedOnHandle(), kBasedOn);
  EXPECT_EQ(data.getType().getType(), 4);
  EXPECT_EQ(data.getResourceType().getType(), 4103);
  EXPECT_EQ(data.getDeletedFlag(), 1);
  EXPECT_STREQ(data.getAttributeString(), "1=A");

  const CMReturnedDataRecord back = data.getReturnedDataRecord();
  EXPECT_EQ(back.getKey().getHandle(), kItem);
  EXPECT_EQ(back.getKey().getParentHandle(), kParent);
  EXPECT_EQ(back.getData().getBasedOnHandle(), kBasedOn);
  EXPECT_EQ(back.getData().getObjectType().getType(), 4);
  EXPECT_EQ(back.getData().getResourceType().getType(), 4103);
  EXPECT_EQ(back.getData().getDeletedFlag(), 1);
  EXPECT_STREQ(back.getData().getAttributeString(), "1=A");
  // The name is not among the seven fields: "NAME" went in, and an empty string comes back.
  EXPECT_STREQ(back.getData().getObjectName(), "");
}

// A null handle is written in full with type 0 and id 0 instead of being left empty, and a null
// attribute pointer becomes an empty last field, so the six separators are there even for this
// record.
TEST(ExternalizedData, NullHandlesAndNoAttributesStillGiveSevenFields) {
  const CMReturnedDataRecord record(CMDataBaseKey(), CMRecordData(CMObjectType(-2), CMConfigHandle(),
                                                                  CMResourceType(0), nullptr, 0, nullptr));
  CMExternalizedData data(record);
  EXPECT_EQ(static_cast<const std::string&>(data),
            std::string(kNullText) + "?" + kNullText + "?" + kNullText + "?-2?0?0?");
  EXPECT_TRUE(data.getHandle().isNull());
  EXPECT_TRUE(data.getBasedOnHandle().isNull());
  EXPECT_EQ(data.getType().getType(), -2);
  // An empty string, not a null pointer: null is the answer for a text that did not parse.
  ASSERT_NE(data.getAttributeString(), nullptr);
  EXPECT_STREQ(data.getAttributeString(), "");
}

TEST(ExternalizedData, SeparatorsInsideTheAttributeTextSurvive) {
  // The first six separators divide the fields, and what follows the sixth belongs to the
  // attributes. The last text here brings six more, so the whole holds twelve and still reads as
  // seven fields.
  const char* texts[] = {"?", "1=A?B", "??x??", "a?b?c?d?e?f?g"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CMExternalizedData data(recordOf(CMConfigHandle(), text));
    EXPECT_STREQ(data.getAttributeString(), text);
    EXPECT_EQ(data.getHandle(), kItem);
    EXPECT_EQ(data.getDeletedFlag(), 1);
  }
}

TEST(ExternalizedData, NumberFieldsOfEveryWidthAreWrittenWhole) {
  struct Case {
    int value;
    const char* text;
  };
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  // With its sign it is eleven characters long, the longest a number field gets.
  const Case cases[] = {{0, "0"}, {-1, "-1"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CMReturnedDataRecord record(
        CMDataBaseKey(kParent, kItem),
        CMRecordData(CMObjectType(c.value), CMConfigHandle(), CMResourceType(c.value), "A", c.value, ""));
    // One value fills type, resource type and deleted flag, so the expected text repeats it three
    // times, each time with its separator.
    const std::string number = std::string(c.text) + "?";
    EXPECT_EQ(static_cast<const std::string&>(CMExternalizedData(record)),
              std::string(kItemText) + "?" + kParentText + "?" + kNullText + "?" + number + number + number + "A");
  }
}

TEST(ExternalizedData, NumberFieldsReadLikeDecimalNumbers) {
  struct Case {
    const char* field;
    int value;
  };
  // Leading white space and a sign are accepted, and reading stops at the first character that is
  // no digit: " +12x" gives 12 and "\t5 6" gives 5. A field without digits reads as 0 and does not
  // make the parse fail.
  const Case cases[] = {{"", 0}, {"x", 0}, {" +12x", 12}, {"-7", -7}, {"2147483647", 2147483647},
                        {"-2147483648", -2147483647 - 1}, {"\t5 6", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string base = std::string(kItemText) + "?" + kParentText + "?" + kNullText + "?";
    CMExternalizedData data((base + c.field + "?" + c.field + "?" + c.field + "?T").c_str());
    EXPECT_EQ(data.getType().getType(), c.value);
    EXPECT_EQ(data.getResourceType().getType(), c.value);
    EXPECT_EQ(data.getDeletedFlag(), c.value);
    EXPECT_STREQ(data.getAttributeString(), "T");
  }
}

TEST(ExternalizedData, TextsThatDoNotParseAnswerNullValues) {
  const std::string good = std::string(kItemText) + "?" + kParentText + "?" + kBasedOnText + "?4?4103?1?A";
  struct Case {
    const char* label;
    // A std::string and not a char pointer, because the last case has a NUL in the middle that
    // would end a C string.
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"a single separator", std::string(kItemText) + "?" + kParentText},
      {"five separators", std::string(kItemText) + "?" + kParentText + "?" + kBasedOnText + "?4?4103"},
      {"hexadecimal handles", "0000000B04010000?0000012C03010000?0000000000000000?4?4103?1?A"},
      {"bad parent", std::string(kItemText) + "?<1;1;>?" + kBasedOnText + "?4?4103?1?A"},
      {"bad based-on handle", std::string(kItemText) + "?" + kParentText + "?x?4?4103?1?A"},
      {"cut by a NUL", std::string(kItemText) + "?" + kParentText + "?" + '\0' + kBasedOnText + "?4?4103?1?A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CountingData data;
    static_cast<std::string&>(data) = c.text;
    EXPECT_EQ(data.parse(), CMReturnCode(CMExternalizedData::kNotParsable));
    EXPECT_EQ(CMReturnCode(CMExternalizedData::kNotParsable).code(), 0x421796u);
    EXPECT_TRUE(data.getHandle().isNull());
    EXPECT_TRUE(data.getParentHandle().isNull());
    EXPECT_TRUE(data.getBasedOnHandle().isNull());
    EXPECT_EQ(data.getType().getType(), 0);
    EXPECT_EQ(data.getResourceType().getType(), 0);
    EXPECT_EQ(data.getDeletedFlag(), 0);
    EXPECT_EQ(data.getAttributeString(), nullptr);
    // Taking the record counts as an access as well: seven accessors and this call make eight
    // parses, on top of the direct one.
    EXPECT_EQ(data.getReturnedDataRecord().getKey().getHandle(), CMConfigHandle());
    // Every access tried again.
    EXPECT_EQ(data.parses, 1 + 8);

    // The last parse failed, so the next access parses again and finds the text put in through the
    // base class. getHandle makes the tenth parse, and getAttributeString then uses the kept
    // fields, so the count ends at 10 and not at 11.
    static_cast<std::string&>(data) = good;
    EXPECT_EQ(data.getHandle(), kItem);
    EXPECT_STREQ(data.getAttributeString(), "A");
    EXPECT_EQ(data.parses, 10);
  }
}

// A handle field is read as a text that ends where the field ends, however long: zeros
// in front of the numbers make fields shorter and longer than any handle's own text.
TEST(ExternalizedData, HandleFieldsOfAnyLengthReadAsTheFieldAlone) {
  // The item field grows from 17 characters to 97 in steps of one, so any length limit between
  // them would show.
  for (std::size_t zeros = 0; zeros <= 80; ++zeros) {
    SCOPED_TRACE(zeros);
    const std::string pad(zeros, '0');
    const std::string item = "<1;1;4;0;0;0;" + pad + "11;>";
    // Left without its closing ";>" so that the same piece serves the whole text and the cut one.
    const std::string basedOn = "<1;1;27;0;0;0;" + pad + "70000";
    const std::string numbers = "?4?4103?1?";
    CMExternalizedData data((item + "?" + kParentText + "?" + basedOn + ";>" + numbers + "<1>").c_str());
    EXPECT_EQ(data.getHandle(), kItem);
    EXPECT_EQ(data.getBasedOnHandle(), kBasedOn);
    EXPECT_STREQ(data.getAttributeString(), "<1>");
    // Without its closing bracket the based-on field is no handle, though the text read
    // on past the field would end at the attributes' bracket and give the same handle.
    CMExternalizedData cut((item + "?" + kParentText + "?" + basedOn + numbers + "<1>").c_str());
    EXPECT_EQ(cut.getAttributeString(), nullptr);
    EXPECT_TRUE(cut.getBasedOnHandle().isNull());
  }
}

TEST(ExternalizedData, CopiesKeepTheParsedFieldsInTheirOwnBuffers) {
  CountingData source(recordOf(kBasedOn, "1=A?"));
  ASSERT_EQ(source.getHandle(), kItem);
  ASSERT_EQ(source.parses, 1);

  CountingData copy(source);
  copy.parses = 0;
  CountingData assigned;
  assigned = source;
  assigned.parses = 0;
  for (CountingData* data : {&copy, &assigned}) {
    EXPECT_EQ(data->getHandle(), kItem);
    EXPECT_EQ(data->getParentHandle(), kParent);
    EXPECT_EQ(data->getBasedOnHandle(), kBasedOn);
    EXPECT_EQ(data->getType().getType(), 4);
    EXPECT_EQ(data->getResourceType().getType(), 4103);
    EXPECT_EQ(data->getDeletedFlag(), 1);
    EXPECT_STREQ(data->getAttributeString(), "1=A?");
    // Compares addresses, not characters: a pointer into the source's buffer would dangle once the
    // source is gone.
    EXPECT_NE(data->getAttributeString(), source.getAttributeString());
    // Still 0 after seven accessors, so the parsed state came along with the copy and was not
    // worked out again.
    EXPECT_EQ(data->parses, 0);
  }
}

// Assigning a record to an object that was parsed already must not leave the fields of
// the old text answering for the new one.
TEST(ExternalizedData, AssigningARecordParsesTheNewText) {
  CMExternalizedData data(recordOf(kBasedOn, "OLD"));
  ASSERT_STREQ(data.getAttributeString(), "OLD");
  // Handle and parent change places, and type and attributes differ too, so each of the checks
  // below would fail on a value left from the old text.
  data = CMReturnedDataRecord(CMDataBaseKey(kItem, kParent),
                              CMRecordData(CMObjectType(3), CMConfigHandle(), CMResourceType(0), "NEW", 0, ""));
  EXPECT_STREQ(data.getAttributeString(), "NEW");
  EXPECT_EQ(data.getHandle(), kParent);
  EXPECT_EQ(data.getType().getType(), 3);
}

// A record taken out (its attribute text moved, not copied) is the record a copy would
// be; the object then parses its text again, and a text put in its place replaces what
// was parsed, as the import reuses one object for every image.
TEST(ExternalizedData, TakingTheRecordAndReplacingTheTextReparse) {
  CountingData data(recordOf(kBasedOn, "1=A?"));
  const std::string text = data;
  ASSERT_STREQ(data.getAttributeString(), "1=A?");
  // Must come before the take, which gives up the parsed fields; this copy is the reference for
  // the taken record.
  const CMReturnedDataRecord copied = data.getReturnedDataRecord();
  const CMReturnedDataRecord taken = data.takeReturnedDataRecord();
  EXPECT_EQ(taken.getKey().getHandle(), copied.getKey().getHandle());
  EXPECT_EQ(taken.getKey().getParentHandle(), copied.getKey().getParentHandle());
  EXPECT_EQ(taken.getData().getBasedOnHandle(), copied.getData().getBasedOnHandle());
  EXPECT_EQ(taken.getData().getObjectType().getType(), 4);
  EXPECT_EQ(taken.getData().getResourceType().getType(), 4103);
  EXPECT_EQ(taken.getData().getDeletedFlag(), 1);
  EXPECT_STREQ(taken.getData().getAttributeString(), "1=A?");
  EXPECT_EQ(taken.getData().getAttributeLength(), copied.getData().getAttributeLength());

  data.parses = 0;
  // Taking the record left the object's text as it was but dropped the parsed fields, so this
  // access costs one parse.
  EXPECT_STREQ(data.getAttributeString(), "1=A?");
  EXPECT_EQ(data.parses, 1);
  EXPECT_EQ(static_cast<const std::string&>(data), text);

  const std::string other = CMExternalizedData(recordOf(CMConfigHandle(), "2=B")).c_str();
  std::string given = other;
  // The strings change places: the object gets the new text, and given receives the old one. The
  // parsed fields go with the old text, so the next access parses again and the count reaches 2.
  data.swapText(given);
  EXPECT_EQ(static_cast<const std::string&>(data), other);
  EXPECT_EQ(given, text);
  EXPECT_STREQ(data.getAttributeString(), "2=B");
  EXPECT_TRUE(data.getBasedOnHandle().isNull());
  EXPECT_EQ(data.parses, 2);

  // A text that does not parse answers no record, and takes nothing.
  given = "no record";
  data.swapText(given);
  EXPECT_TRUE(data.takeReturnedDataRecord().getKey().getHandle().isNull());
  EXPECT_EQ(data.getAttributeString(), nullptr);
}

}  // namespace externalized_data_test
