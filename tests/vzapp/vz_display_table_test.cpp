// The rule book's display of attributes: the application's own attributes by the display
// table (name ids, value ids of enumerated values, the "#" escape, values cut to the
// buffer without writing past it), any other attribute as the command translator shows
// it (secrets masked), and both as message inserts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/return_code.h"
#include "objectmodel/attribute.h"
#include "vzapp/core/vz_attributes.h"

namespace vz_display_table_test {

// Each test builds an attribute from a number and a text, has it displayed, and compares the texts
// and ids that come back. `attribute` makes the input with application 1 unless told otherwise,
// since the same number with application 0 must miss the display table. `external` runs the
// table's own display and gathers its four results into a `Shown`. Tests that need the translator,
// tight buffers or null id holders call `getCharAttribute` or `getExternalAttributeData` directly.
CMAttribute attribute(int number, const std::string& value, short application = 1) {
  CMAttribute made(static_cast<short>(number), application);
  made.setValue(value);
  return made;
}

// `external` fills this by position, and both texts and both ids share a type, so swapping two
// members would still compile and mix up the results.
struct Shown {
  std::string name;
  std::string value;
  unsigned nameId = 0xDEAD;
  unsigned valueId = 0xDEAD;
};

// The buffers start uninitialised and are read back as C strings, so the call has to terminate
// both, even for an attribute the table does not hold.
Shown external(const CMAttribute& shown, int escape = 0) {
  char name[64];
  char value[256];
  // Preset to a code no row expects, so an expected 0 proves that the call wrote it.
  CMReturnCode nameId(0xDEAD);
  CMReturnCode valueId(0xDEAD);
  CMVZAttributes::getExternalAttributeData(shown, name, sizeof name, value, sizeof value, &nameId, &valueId, escape);
  return {name, value, nameId.code(), valueId.code()};
}

TEST(DisplayTable, NamesAndValueIds) {
  // A non-zero `valueId` goes with an empty `text`: the value is shown either by an id or by its
  // own characters. Both are empty for an enumerated value without an id, such as 2794 with "7" or
  // the non-numeric "ON".
  struct Case {
    int number;
    const char* value;
    unsigned nameId;
    const char* name;
    unsigned valueId;
    const char* text;
  };
  // Value ids belong to the attribute and value together and cannot be computed from the value:
  // "2" of 3786 and "0" of 3807 share 0x841B5C, while "1" and "9" of 3275 have neighbouring ids.
  const Case cases[] = {
      {2813, "joe,U,32", 0x841ADB, "AUTHORITY", 0, "joe,U,32"},
      {2794, "1", 0x841ABB, "VALRCVCH", 0x841B58, ""},
      {2794, "3", 0x841ABB, "VALRCVCH", 0x841B5A, ""},
      {2794, "7", 0x841ABB, "VALRCVCH", 0, ""},
      {2794, "ON", 0x841ABB, "VALRCVCH", 0, ""},
      {3788, "2", 0x841B8D, "QSGIQG", 0x841B59, ""},
      {3786, "2", 0x841AE0, "FORCEUSER", 0x841B5C, ""},
      {3833, "1", 0x841A96, "UNSUPPORTED", 0x841B5B, ""},
      {3807, "0", 0x841ADE, "CFGAUTH", 0x841B5C, ""},
      {3807, "2", 0x841ADE, "CFGAUTH", 0, ""},
      {3318, "1", 0x841AB2, "BRLCONAU", 0x841B5D, ""},
      {3319, "1", 0x841AB1, "BRLAURCV", 0x841B5E, ""},
      {3319, "0", 0x841AB1, "BRLAURCV", 0x841B5D, ""},
      {3823, "2", 0x841A9E, "LOGTYPE", 0x841B60, ""},
      {3827, "6", 0x841A9A, "CONNPROT", 0x841B65, ""},
      {3294, "5", 0x841ACC, "CLUSPROT", 0, ""},
      {3275, "1", 0x841ADC, "CLUSMGREP", 0x841B69, ""},
      {3275, "9", 0x841ADC, "CLUSMGREP", 0x841B6A, ""},
      {3279, "0", 0x841AD2, "CLUSMGREP", 0x841B67, ""},
      {3568, "2", 0x841B91, "CLUSDISP", 0x841B9D, ""},
      {3568, "3", 0x841B91, "CLUSDISP", 0, ""},
      {3837, "1", 0x841A92, "DEFQMGR", 0, ""},
      {3326, "2", 0x841AAA, "BRLENABLE", 0x841B5C, ""},
      // Text and number rows show the value itself.
      {2782, "1", 0x841AD7, "VALCLUSREP", 0, "1"},
      {3820, "1024", 0x841AA1, "LOGSIZE", 0, "1024"},
      {2815, "3", 0x841B94, "PLATTYPE", 0, "3"},
      {3262, "QM1,QM2", 0x841B93, "CQRQMGRS", 0, "QM1,QM2"},
      // Not in the table: nothing, both ids 0.
      {15, "5000", 0, "", 0, ""},
      {2800, "x", 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << "=" << c.value);
    const Shown shown = external(attribute(c.number, c.value));
    EXPECT_EQ(shown.nameId, c.nameId);
    EXPECT_EQ(shown.name, c.name);
    EXPECT_EQ(shown.valueId, c.valueId);
    EXPECT_EQ(shown.value, c.text);
  }
  // The table holds the application's attributes only.
  EXPECT_EQ(external(attribute(2813, "joe,U,32", 0)).nameId, 0u);
}

TEST(DisplayTable, EscapeDoublesALeadingHash) {
  // The escape adds one "#" and only when the value begins with one, so "##" becomes "###" and
  // "A#B" stays as it is.
  struct Case {
    const char* value;
    int escape;
    const char* shown;
  };
  const Case cases[] = {
      {"#ABC", 1, "##ABC"}, {"#ABC", 0, "#ABC"}, {"A#B", 1, "A#B"}, {"##", 1, "###"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " " << c.escape);
    EXPECT_EQ(external(attribute(2786, c.value), c.escape).value, c.shown);
    // The translator's texts take the same escape.
    char name[32];
    char value[32];
    CMVZAttributes::getCharAttribute(attribute(2014, c.value), name, sizeof name, value, sizeof value, nullptr,
                                     nullptr, c.escape);
    EXPECT_EQ(std::string(value), c.shown);
  }
}

TEST(DisplayTable, TextsAreCutToTheirBuffersAndNothingIsWrittenPastThem) {
  // 300 characters overflow every value buffer below except the one of 301, which holds them
  // exactly with the terminator.
  const std::string longValue(300, 'v');
  // The sizes count the terminator: 4 leaves "AUT" of AUTHORITY, and 1 leaves an empty string. In
  // the escape row the added "#" takes room too: "#vvv..." becomes "##vvv..." and size 3 keeps
  // "##".
  struct Case {
    int nameSize;
    int valueSize;
    int escape;
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {4, 8, 0, "AUT", std::string(7, 'v')},
      {1, 1, 0, "", ""},
      {10, 256, 0, "AUTHORITY", std::string(255, 'v')},
      {64, 301, 0, "AUTHORITY", longValue},
      {64, 3, 1, "AUTHORITY", "##"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nameSize << " " << c.valueSize << " " << c.escape);
    // Sentinel bytes after the sizes the call is given.
    std::vector<char> name(static_cast<std::size_t>(c.nameSize) + 16, '@');
    std::vector<char> value(static_cast<std::size_t>(c.valueSize) + 16, '@');
    CMReturnCode nameId;
    CMReturnCode valueId;
    const CMAttribute shown = attribute(2813, c.escape ? "#" + longValue : longValue);
    CMVZAttributes::getExternalAttributeData(shown, name.data(), c.nameSize, value.data(), c.valueSize, &nameId,
                                             &valueId, c.escape);
    EXPECT_EQ(std::string(name.data()), c.name);
    EXPECT_EQ(std::string(value.data()), c.value);
    // The last 16 bytes begin exactly at the size the call was given: for a size of 4 they are
    // bytes 4 to 19, so a terminator written one place too far would show here.
    EXPECT_EQ(std::string(name.end() - 16, name.end()), std::string(16, '@'));
    EXPECT_EQ(std::string(value.end() - 16, value.end()), std::string(16, '@'));
    // The translator's road cuts the same way.
    std::vector<char> keyword(4 + 16, '@');
    // DESCR in 4 bytes leaves "DES", and the 300 characters in 8 bytes leave seven.
    std::vector<char> text(8 + 16, '@');
    CMVZAttributes::getCharAttribute(attribute(2014, longValue), keyword.data(), 4, text.data(), 8, nullptr, nullptr,
                                     0);
    EXPECT_EQ(std::string(keyword.data()), "DES");
    EXPECT_EQ(std::string(text.data()), std::string(7, 'v'));
    EXPECT_EQ(std::string(keyword.end() - 16, keyword.end()), std::string(16, '@'));
    EXPECT_EQ(std::string(text.end() - 16, text.end()), std::string(16, '@'));
  }
  // No room: the buffers are left alone, and null buffers are allowed.
  char untouched[4] = "abc";
  CMReturnCode id;
  // With size 0 not even a terminator may be written. Name and value share one buffer, so a single
  // comparison covers both.
  CMVZAttributes::getCharAttribute(attribute(2813, "x"), untouched, 0, untouched, 0, &id, &id, 0);
  EXPECT_STREQ(untouched, "abc");
  CMVZAttributes::getCharAttribute(attribute(15, "5"), nullptr, 10, nullptr, 10, nullptr, nullptr, 0);
}

TEST(DisplayTable, OtherAttributesAsTheTranslatorShowsThem) {
  // The mask is eight asterisks for the six characters of "secret", so its length does not follow
  // the value's.
  struct Case {
    int number;
    const char* value;
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {15, "5000", "MAXDEPTH", "5000 "},  // an integer keeps the translator's trailing blank
      {2014, "A queue", "DESCR", "A queue"},
      // Secrets are never shown.
      {3518, "secret", "PASSWORD", "********"},
      {2048, "secret", "LDAPPWD", "********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[64];
    char value[64];
    // Both ids must come back as 0 for these attributes; the preset shows that the call sets them
    // and does not merely leave them.
    CMReturnCode nameId(0xDEAD);
    CMReturnCode valueId(0xDEAD);
    CMVZAttributes::getCharAttribute(attribute(c.number, c.value), name, sizeof name, value, sizeof value, &nameId,
                                     &valueId, 0);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(value, c.shown);
    EXPECT_EQ(nameId.code(), 0u);
    EXPECT_EQ(valueId.code(), 0u);
  }
  // A table attribute without id holders takes the translator's road too.
  char name[64];
  char value[64];
  CMVZAttributes::getCharAttribute(attribute(2786, "SYSTEM."), name, sizeof name, value, sizeof value, nullptr,
                                   nullptr, 0);
  EXPECT_STREQ(name, "IGNPREFX");
  EXPECT_STREQ(value, "SYSTEM.");
}

TEST(DisplayTable, MessageInserts) {
  // An id is inserted as "%" and its decimal number, so 0x841ABF becomes "%8657599"; a text is
  // inserted without the "%".
  struct Case {
    int number;
    std::string value;
    std::string name;
    std::string shown;
  };
  // The value insert stops at 255 characters. For 3837 the name has an id but the value has
  // neither id nor text, so its insert is empty, not "%0".
  const Case cases[] = {
      {2790, "2", "%" + std::to_string(0x841ABF), "%" + std::to_string(0x841B59)},
      {2786, "#SYSTEM.", "%" + std::to_string(0x841AC3), "#SYSTEM."},  // no escape in inserts
      {2786, std::string(300, 'P'), "%" + std::to_string(0x841AC3), std::string(255, 'P')},
      {3837, "1", "%" + std::to_string(0x841A92), ""},
      {15, "5000", "MAXDEPTH", "5000 "},
      {3518, "secret", "PASSWORD", "********"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Old content shows that both strings are replaced; the empty value of 3837 would otherwise
    // still read "stale".
    std::string name = "stale";
    std::string value = "stale";
    VZAttributes::getCharAttributeForErrorMsgSubstitution(attribute(c.number, c.value), name, value);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.shown);
  }
}

}  // namespace vz_display_table_test
