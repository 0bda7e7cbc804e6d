/*
 * Pins down how an eight-byte object handle is stored and how it travels as text, either as 16 hex
 * digits or as a bracketed list of numbers. Small factories build sample handles, which go out
 * through each text form and are read back, after which the raw bytes are compared. Other tests
 * feed odd or out-of-range texts to both readers, wrap byte patterns that the factories do not
 * produce, and check the derived parts, hash, ordering, copy and trace dump. No handle is kept
 * between tests.
 */
#include "objectmodel/config_handle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <unordered_set>

#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace config_handle_test {

using Bytes = std::array<unsigned char, 8>;

// Copies the raw storage, so a comparison covers the format and flag bits without relying on the
// handle's own operator==.
Bytes bytesOf(const CMConfigHandle& h) {
  Bytes b;
  std::memcpy(b.data(), h.getChar(), 8);
  return b;
}

// Eight bytes make sixteen digits, and with the terminator 17 characters, the smallest size that
// getExternChar fills. The result is copied into the string before buf goes out of scope.
std::string hexOf(const CMConfigHandle& h) {
  char buf[17];
  return h.getExternChar(buf, sizeof buf);
}

std::string exportOf(const CMConfigHandle& h) {
  char buf[64];
  h.exportChr(buf, sizeof buf);
  return buf;
}

CMConfigHandle perm(int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(type, id); }

// The packed bytes keep the ids but not the part types 2, 5 and 6. The getters put those types
// back from the kind of handle, so the samples have to use them for the parts to compare equal
// later.
CMConfigHandle kind1() { return CMConfigHandle::createPrototypeInheritedGroupHandle(perm(2, 12), perm(5, 34)); }
CMConfigHandle kind2() {
  return CMConfigHandle::createPrototypeInheritedResourceHandle(perm(2, 12), perm(5, 34), perm(6, 56));
}
// A null managed system with a type 3 group gives the layout in which the group id has four bytes:
// 1000 is stored as E8 03 00 00, and the resource id 56 follows in bytes 4 and 5.
CMConfigHandle kind3() {
  return CMConfigHandle::createPrototypeInheritedResourceHandle(CMConfigHandle(), perm(3, 1000), perm(6, 56));
}

struct FormCase {
  const char* name;
  CMConfigHandle handle;
  // The digits follow storage order, low byte first, so id 1234 (0x04D2) starts with D204.
  const char* hex;
  // The numbers are version, kind, type, three flags and then the ids. That makes 7 numbers for
  // kind 1, 8 for kinds 2 and 3, and 9 for kind 4.
  const char* exported;
};

std::vector<FormCase> formCases() {
  return {
      {"permanent", perm(2, 1234), "D204000000000201", "<1;1;2;0;0;0;1234;>"},
      {"temporary", CMConfigHandle::createTemporaryHandle(35, 7), "0700000000002311", "<1;1;35;0;0;0;7;>"},
      {"null", CMConfigHandle(), "0000000000000000", "<1;1;0;0;0;0;0;>"},
      {"large id", perm(66, 0xFFFFFFFFul), "FFFFFFFF00004201", "<1;1;66;0;0;0;4294967295;>"},
      {"inherited group", kind1(), "000022000C006300", "<1;2;3;1;1;0;12;34;>"},
      {"inherited resource in inherited group", kind2(), "380022000C00A400", "<1;4;4;1;0;1;12;34;56;>"},
      {"inherited resource in defined group", kind3(), "E803000038002400", "<1;3;4;1;0;0;1000;56;>"},
  };
}

TEST(ConfigHandleTest, HexFormRoundTripsEveryKind) {
  for (const FormCase& c : formCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hexOf(c.handle), c.hex);
    CMConfigHandle back;
    back.setFromExternChar(c.hex);
    EXPECT_EQ(bytesOf(back), bytesOf(c.handle));
  }
}

TEST(ConfigHandleTest, ExportFormRoundTripsToTheSameEightBytes) {
  for (const FormCase& c : formCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exportOf(c.handle), c.exported);
    CMConfigHandle back;
    ASSERT_EQ(back.importChr(c.exported), 1);
    // Only the temporary sample comes back changed: its last byte leaves as 0x11 and returns as
    // 0x01, which is what perm(35, 7) holds.
    CMConfigHandle expected = c.handle;
    // The temporary bit is not part of the export form.
    if (c.handle.isTemporary()) expected = perm(35, 7);
    EXPECT_EQ(bytesOf(back), bytesOf(expected));
    EXPECT_EQ(back.getTypeOfModelInherited(), c.handle.getTypeOfModelInherited());
    EXPECT_EQ(exportOf(back), c.exported);
  }
}

// Two layouts share the eight bytes, told apart by bit 0 of the last one. When it is set, bytes 0
// to 3 hold the id and byte 6 the whole type. When it is clear, byte 6 holds the type in its low
// five bits and three flags above them: 0x63 is type 3 with bits 5 and 6, 0xA4 is type 4 with bits
// 5 and 7, and 0x24 is type 4 with bit 5 alone.
TEST(ConfigHandleTest, StoredByteLayout) {
  EXPECT_EQ(bytesOf(perm(2, 1234)), (Bytes{0xD2, 0x04, 0, 0, 0, 0, 0x02, 0x01}));
  EXPECT_EQ(bytesOf(kind1()), (Bytes{0, 0, 34, 0, 12, 0, 0x63, 0}));
  EXPECT_EQ(bytesOf(kind2()), (Bytes{56, 0, 34, 0, 12, 0, 0xA4, 0}));
  EXPECT_EQ(bytesOf(kind3()), (Bytes{0xE8, 0x03, 0, 0, 56, 0, 0x24, 0}));
  // Packed identifiers keep the low 16 bits.
  CMConfigHandle wide = CMConfigHandle::createPrototypeInheritedGroupHandle(perm(2, 0x12345), perm(5, 0x10022));
  // 0x12345 shrinks to 0x2345, stored as 45 23, and 0x10022 to 0x22. The factory does this
  // silently, whereas importChr refuses an id that is too wide for its half.
  EXPECT_EQ(bytesOf(wide), (Bytes{0, 0, 0x22, 0, 0x45, 0x23, 0x63, 0}));
  // Types of 0 or less make old-format handles of the low five bits.
  EXPECT_EQ(bytesOf(perm(0, 5)), (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));
  // The low five bits of -3 are 11101, which is 29.
  EXPECT_EQ(bytesOf(perm(-3, 5)), (Bytes{5, 0, 0, 0, 0, 0, 29, 0}));
  EXPECT_EQ(perm(2, 1234).getId(), 1234u);
  EXPECT_EQ(static_cast<int>(perm(2, 1234)), 1234);
}

// Two characters make one byte. A character such as Z, G or a small d counts as 0 and does not
// stop the reading, a short text leaves the remaining bytes 0, and whatever follows the sixteenth
// character is ignored.
TEST(ConfigHandleTest, HexReadingOfOddTexts) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"d204000000000201", {0x02, 0x04, 0, 0, 0, 0, 0x02, 0x01}},  // lower case reads as 0
      {"D2", {0xD2, 0, 0, 0, 0, 0, 0, 0}},
      {"D", {0xD0, 0, 0, 0, 0, 0, 0, 0}},
      {"", {}},
      {"ZZ0G", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"D204000000000201FFFF", {0xD2, 0x04, 0, 0, 0, 0, 0x02, 0x01}},
      {"0000000000000000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from type 7 and id 99 shows that reading replaces all eight bytes, even when the
    // text is empty.
    CMConfigHandle h = perm(7, 99);
    h.setFromExternChar(c.text);
    EXPECT_EQ(bytesOf(h), c.bytes);
  }
  CMConfigHandle h = perm(7, 99);
  h.setFromExternChar(nullptr);
  EXPECT_TRUE(h.isNull());
}

// A shortened hex text would still be readable, but as a different handle, so a buffer that is too
// small receives an empty string instead of a cut one.
TEST(ConfigHandleTest, HexTextNeedsSeventeenBytes) {
  char buf[20];
  std::memset(buf, 'x', sizeof buf);
  perm(2, 1234).getExternChar(buf, 16);
  EXPECT_STREQ(buf, "");
  // The filler shows how far the write went: only the terminator at size 16, and nothing beyond
  // buf[16] at size 17.
  EXPECT_EQ(buf[1], 'x');
  perm(2, 1234).getExternChar(buf, 17);
  EXPECT_STREQ(buf, "D204000000000201");
  EXPECT_EQ(buf[17], 'x');
}

// A refusal may leave something behind. With a wrong count or an unknown kind, type 2 and the
// format bit are already stored while the id is still 0, so the return value tells whether the
// import worked and isNull() does not.
TEST(ConfigHandleTest, ImportOfMalformedTexts) {
  struct Case {
    const char* text;
    int ok;
    Bytes bytes;
  };
  // Ids 4464 and 70000 belong together: 70000 is 65536 + 4464, so cutting it to 16 bits would turn
  // both texts into the same handle. An id of -1 wraps to FFFFFFFF, while a version of -1 becomes
  // a huge unsigned number and fails as too new.
  const Case cases[] = {
      {"<1;1;2;0;0;0;1234;>", 1, {0xD2, 0x04, 0, 0, 0, 0, 2, 1}},
      {"<2;1;2;0;0;0;1;>", 0, {}},                          // version 2
      {"<1;1;2;0;0;0;1;9;>", 0, {0, 0, 0, 0, 0, 0, 2, 1}},  // 8 numbers for kind 1
      {"1;1;2;0;0;0;1;", 0, {}},                            // no '<'
      {"<1;1;2;0;0;0;1;", 0, {}},                           // no '>'
      {"<1;;1;;2;0;0;0;;1234;>", 1, {0xD2, 0x04, 0, 0, 0, 0, 2, 1}},  // empty pieces skipped
      {"<0;1;2;0;0;0;1;>", 1, {1, 0, 0, 0, 0, 0, 2, 1}},               // version 0 is accepted
      {"<-1;1;2;0;0;0;1;>", 0, {}},                                    // version read unsigned
      {"<1;5;2;0;0;0;1;>", 0, {0, 0, 0, 0, 0, 0, 2, 1}},               // unknown kind
      {"<1;1;2;0;0;0;1;1;1;1;1;>", 0, {}},                             // more than 10 numbers
      {"<1;1;2;0;0;0;>", 0, {}},                                       // 6 numbers
      {"<1;1;2;1;1;1;7;>", 1, {7, 0, 0, 0, 0, 0, 2, 0x0F}},
      {"<1;1;0;1;1;1;7;>", 1, {7, 0, 0, 0, 0, 0, 0xE0, 0}},            // type 0: old format
      {"<1;1;44;0;0;0;-1;>", 1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 44, 1}},
      {"<1;1;300;0;0;0;1;>", 0, {}},                                   // type past a byte
      {"<1;1; 2x;0;0;0;+5;>", 1, {5, 0, 0, 0, 0, 0, 2, 1}},            // atoi reading
      {"<1;2;3;1;1;0;4464;34;>", 1, {0, 0, 34, 0, 0x70, 0x11, 0x63, 0}},
      {"<1;2;3;1;1;0;70000;34;>", 0, {}},                              // half past 16 bits
      {"<1;1;2;0;0;0;1234>", 1, {0xD2, 0x04, 0, 0, 0, 0, 2, 1}},      // the last number ends at '>'
      {"<1;1;2;0;0;0;12>34;>", 1, {12, 0, 0, 0, 0, 0, 2, 1}},          // the first '>' ends the text
      {"<1 ;1\t;2;0;0;0; 7 x;>", 1, {7, 0, 0, 0, 0, 0, 2, 1}},         // a number's rest is ignored
      {"<1;4;4;1;0;1;1;1;1;1;>", 0, {}},                               // 10 numbers
      {"<", 0, {}},
      {"", 0, {}},
      {">", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A leftover 9 in the bytes would reveal that import had not cleared the handle before
    // reading.
    CMConfigHandle h = perm(9, 9);
    EXPECT_EQ(h.importChr(c.text), c.ok);
    EXPECT_EQ(bytesOf(h), c.bytes);
  }
  CMConfigHandle h = perm(9, 9);
  EXPECT_EQ(h.importChr(nullptr), 0);
  EXPECT_TRUE(h.isNull());
  // The opening is enough for a yes, so the answer does not promise that importChr will succeed:
  // "<1;" has neither a closing '>' nor enough numbers.
  EXPECT_EQ(CMConfigHandle::isExportedFormat("<1;"), 1);
  EXPECT_EQ(CMConfigHandle::isExportedFormat("D2"), 0);
  EXPECT_EQ(CMConfigHandle::isExportedFormat(nullptr), 0);
}

// A number that does not fit its field is refused, so that the export of every text that
// reads comes back as the same handle: the fuzz finding and its neighbours.
TEST(ConfigHandleTest, NumbersOutsideTheirFieldAreRefusedAndTheRestReadBack) {
  // The cases sit on either side of each limit. A type may reach 255 in kind 1 but 31 in the
  // packed kinds, and a flag is 0 or 1. A full id runs from -2147483648 to 4294967295, and a
  // packed id stops at 65535. The group id of kind 3 is a full one.
  const struct {
    const char* text;
    bool reads;
  } cases[] = {
      {"<1;1;1100000000;1;2;O;5>", false},                // the fuzz finding
      {"<1;1;255;1;1;1;5;>", true},      {"<1;1;256;0;0;0;5;>", false},
      {"<1;1;0;1;0;0;5;>", true},        {"<1;1;2;2;0;0;5;>", false},
      {"<1;1;2;0;0;-1;5;>", false},      {"<1;1;2;0;1;0;4294967295;>", true},
      {"<1;1;2;0;0;0;4294967296;>", false},
      {"<1;1;2;0;0;0;-2147483648;>", true},
      {"<1;1;2;0;0;0;-2147483649;>", false},
      {"<1;1;2;0;0;0;99999999999999999999999;>", false},
      {"<1;2;31;1;0;1;65535;65535;>", true},
      {"<1;2;32;1;0;1;1;1;>", false},   // a packed type has five bits
      {"<1;3;4;1;1;0;4294967295;65535;>", true},
      {"<1;3;4;1;1;0;1;65536;>", false},
      {"<1;4;4;1;0;1;65536;1;1;>", false},
      {"<1;4;4;1;0;1;1;1;65535;>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CMConfigHandle h;
    ASSERT_EQ(h.importChr(c.text), c.reads ? 1 : 0);
    if (!c.reads) {
      // Unlike a wrong count of numbers, a number outside its field leaves nothing behind.
      EXPECT_TRUE(h.isNull());
      continue;
    }
    // Bytes no writer makes may change on the way in; from the first export on, the text
    // and the handle stay as they are.
    const std::string once = exportOf(h);
    CMConfigHandle back;
    ASSERT_EQ(back.importChr(once.c_str()), 1) << once;
    EXPECT_EQ(exportOf(back), once);
    // The second and third handles are compared, not h, because h may hold bytes that its own
    // export does not reproduce.
    CMConfigHandle again;
    ASSERT_EQ(again.importChr(exportOf(back).c_str()), 1);
    EXPECT_EQ(bytesOf(again), bytesOf(back)) << once;
  }
}

TEST(ConfigHandleTest, NewFormatInheritedHandlesAreClassedLikeTheirPackedForm) {
  // What a reader of the export form without the packed rebuild would have made of
  // kind 2: new format, flags bits 1 and 3 standing for type byte bits 5 and 7.
  const unsigned char raw[8] = {56, 0, 34, 0, 12, 0, 4, 0x0B};
  CMConfigHandle h(reinterpret_cast<const char*>(raw));
  EXPECT_EQ(h.getTypeOfModelInherited(), CMConfigHandle::kModelInheritedResourceInGroup);
  EXPECT_EQ(h.getManagedSystemHandle(), perm(2, 12));
  EXPECT_EQ(h.getGroupRefId(), perm(5, 34));
  EXPECT_EQ(h.getResourceRefId(), perm(6, 56));
  // The two handles end in 04 0B and A4 00 but share one text. Since importing that text builds
  // the packed bytes, a trip through it turns the new-format variant into the packed one.
  EXPECT_EQ(exportOf(h), exportOf(kind2()));
  CMConfigHandle back;
  ASSERT_EQ(back.importChr(exportOf(h).c_str()), 1);
  EXPECT_EQ(back, kind2());
}

TEST(ConfigHandleTest, InheritedHandlesOfOtherTypesExportReadably) {
  CMConfigHandle h;
  ASSERT_EQ(h.importChr("<1;1;35;1;0;1;7;>"), 1);
  // Type 35 needs more than the five bits of a packed type, so the flags go into the last byte: 1
  // for the format, 2 for the first flag and 8 for the third give 0x0B.
  EXPECT_EQ(bytesOf(h), (Bytes{7, 0, 0, 0, 0, 0, 35, 0x0B}));
  EXPECT_EQ(h.isModelInherited(), 1);
  EXPECT_EQ(exportOf(h), "<1;1;35;1;0;1;7;>");
  CMConfigHandle back;
  ASSERT_EQ(back.importChr(exportOf(h).c_str()), 1);
  EXPECT_EQ(back, h);
}

TEST(ConfigHandleTest, ExportIsCutToTheBuffer) {
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  // The size includes the terminator, so 10 leaves nine characters, 1 leaves an empty string and 0
  // writes nothing. A cut text has lost its '>', and importChr refuses it.
  perm(2, 1234).exportChr(buf, 10);
  EXPECT_STREQ(buf, "<1;1;2;0;");
  EXPECT_EQ(buf[10], 'x');
  perm(2, 1234).exportChr(buf, 1);
  EXPECT_STREQ(buf, "");
  buf[0] = 'y';
  perm(2, 1234).exportChr(buf, 0);
  EXPECT_EQ(buf[0], 'y');
}

TEST(ConfigHandleTest, InvalidInheritedHandleIsExportedAsNewFormat) {
  // Declared before the sink and therefore destroyed after it, the setting covers the whole
  // capture.
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCMHD=0x10");
  zebtest::CapturingTraceSink sink;
  const unsigned char raw[8] = {9, 0, 0, 0, 0, 0, 0x25, 0};  // old format, inherited, type 5
  CMConfigHandle h(reinterpret_cast<const char*>(raw));
  // 0x25 is 37. Bit 5 marks the handle as inherited, but type 5 matches no inherited kind, so the
  // entire byte is written as a plain type and the flags as 0.
  EXPECT_EQ(exportOf(h), "<1;1;37;0;0;0;9;>");
  EXPECT_TRUE(sink.contains("Found an invalid handle to export - converted to <1;1;37;0;0;0;9;>"));
}

TEST(ConfigHandleTest, PropertiesAndUnpacking) {
  EXPECT_EQ(kind1().getTypeOfModelInherited(), CMConfigHandle::kModelInheritedGroup);
  EXPECT_EQ(kind2().getTypeOfModelInherited(), CMConfigHandle::kModelInheritedResourceInGroup);
  EXPECT_EQ(kind3().getTypeOfModelInherited(), CMConfigHandle::kModelInheritedResourceInDefined);
  EXPECT_EQ(perm(4, 1).getTypeOfModelInherited(), CMConfigHandle::kNotModelInherited);
  EXPECT_EQ(kind1().getType().getType(), 3);
  EXPECT_EQ(kind2().getType().getType(), 4);
  EXPECT_EQ(kind1().isModelInherited(), 1);
  EXPECT_EQ(perm(4, 1).isModelInherited(), 0);

  EXPECT_EQ(kind1().getManagedSystemHandle(), perm(2, 12));
  EXPECT_EQ(kind2().getManagedSystemHandle(), perm(2, 12));
  // The third layout has no room for a managed system, so the getter answers with a null handle.
  EXPECT_TRUE(kind3().getManagedSystemHandle().isNull());
  EXPECT_EQ(kind1().getGroupRefId(), perm(5, 34));
  EXPECT_EQ(kind2().getGroupRefId(), perm(5, 34));
  // A defined group comes back as type 3 and an inherited one as type 5, which lets a caller tell
  // them apart from the handle alone.
  EXPECT_EQ(kind3().getGroupRefId(), perm(3, 1000));
  EXPECT_TRUE(kind1().getResourceRefId().isNull());
  EXPECT_EQ(kind2().getResourceRefId(), perm(6, 56));
  EXPECT_EQ(kind3().getResourceRefId(), perm(6, 56));
  EXPECT_TRUE(perm(4, 1).getGroupRefId().isNull());

  CMConfigHandle temp = CMConfigHandle::createTemporaryHandle(35, 7);
  EXPECT_EQ(temp.isTemporary(), 1);
  EXPECT_EQ(temp.getType().getType(), 35);
  EXPECT_EQ(perm(35, 7).isTemporary(), 0);

  CMConfigHandle null;
  null.setFromExternChar("0000000000000000");
  EXPECT_EQ(null.isNull(), 1);
  EXPECT_TRUE(null == nullptr);
  EXPECT_FALSE(perm(2, 1) == nullptr);
}

TEST(ConfigHandleTest, HashCompareAndEquality) {
  // The two halves, read as 32-bit numbers with the low byte first, are combined by exclusive or.
  // Bytes 0 to 3 give 1234, and bytes 4 to 7 (00 00 02 01) give 0x01020000, which is 16908288.
  EXPECT_EQ(perm(2, 1234).hash(), 1234u ^ 16908288u);
  // The cast turns the temporary into something whose address can be taken, and it lives until the
  // end of the full expression, so the pointer is valid throughout the call.
  EXPECT_LT(perm(2, 256).compareTo(&static_cast<const CMCollectable&>(perm(2, 512))), 0);
  CMConfigHandle a = perm(2, 512);
  CMConfigHandle b = perm(2, 256);
  EXPECT_GT(a.compareTo(&b), 0);
  EXPECT_EQ(a.compareTo(&a), 0);
  CMCollectable other;
  // An object of another class is simply unequal and compares as 1.
  EXPECT_EQ(a.compareTo(&other), 1);
  EXPECT_FALSE(a.isEqual(&other));
  EXPECT_TRUE(a.isEqual(&a));
  EXPECT_FALSE(a.isEqual(&b));
  EXPECT_EQ(a.isA(), 32745);
  EXPECT_TRUE(b < a);
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a == reinterpret_cast<const char*>(a.getChar()));

  // The repeated perm(2, 1) collapses, which needs the hash and operator== to agree on equal
  // handles.
  std::unordered_set<CMConfigHandle> set{perm(2, 1), perm(2, 1), kind1(), kind2()};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count(kind1()), 1u);

  // The copy is a heap object that the caller has to delete.
  CMCollectable* copy = a.copy();
  EXPECT_TRUE(a.isEqual(copy));
  delete copy;
}

TEST(ConfigHandleTest, DumpNamesEveryField) {
  zebtest::CapturingTraceSink sink;
  CMConfigHandle().dump("none");
  // A null handle writes no lines at all, not even the heading.
  EXPECT_TRUE(sink.lines().empty());
  kind2().dump("H");
  // Id shows bytes 0 to 3 as one number even for a packed handle: resource 56 (0x38) in the low
  // half and group 34 (0x22) in the high half make 0x220038, which is neither id. The references
  // are printed as rebuilt handles, 12 with type 2 and 56 with type 6.
  std::vector<std::string> expected = {
      "-----H=380022000C00A400------",
      "  Format  = Old",
      "  Id      = 2228280(0x220038)",
      "  Type    = 4(0x4)",
      "  Temp    = False",
      "  ModelInh= True",
      "  MgSys   = 0C00000000000201",
      "  ResRefID= 3800000000000601",
      "  TypeModelInh= Prototype inherited resource with PIRG as a parent",
      "-------------------------------------------",
  };
  EXPECT_EQ(sink.texts(), expected);
  sink.clear();
  // Without a title the heading falls back to a fixed one, and a handle that is not inherited gets
  // no ResRefID line.
  perm(2, 1).dump(nullptr);
  ASSERT_FALSE(sink.texts().empty());
  EXPECT_EQ(sink.texts()[0], "-----Dump of Handle=0100000000000201------");
  EXPECT_FALSE(sink.contains("ResRefID"));
}

}  // namespace config_handle_test
