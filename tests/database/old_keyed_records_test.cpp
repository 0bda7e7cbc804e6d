/*
 * Decodes hand-built byte images of the older record layouts and checks the fields that come out.
 * One 296-byte data record serves two tests: it is read directly and passed through the assembler,
 * then it is placed behind a 12-byte log header to show that a log record gives it back unchanged.
 * A table of 8-byte work unit records shows how the number and the state bytes decide what happens
 * to the log. Numbers wider than a byte are stored least significant byte first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "database/old_keyed_records.h"

namespace old_keyed_records_test {

const CMConfigHandle kParent("\x11\x12\x13\x14\x15\x16\x17\x18");
const CMConfigHandle kItem("\x21\x22\x23\x24\x25\x26\x27\x28");

// A data record of the older layout, written out by hand: the same 296 bytes.
std::array<unsigned char, CMDataFileRecord::kSize> oldDataRecord(const char* text) {
  // The empty braces zero all the bytes, so fields not set below, such as the sequence, read as 0.
  // The text is copied without its terminator and relies on these zeros to end it, so it must stay
  // shorter than the 256 bytes between offsets 36 and 292.
  std::array<unsigned char, CMDataFileRecord::kSize> bytes{};
  std::memcpy(bytes.data(), kParent.getChar(), 8);
  std::memcpy(bytes.data() + 8, kItem.getChar(), 8);
  bytes[20] = 4;                   // object type 4
  // Low byte first: 0x07 + 0x10 * 256 = 4103.
  bytes[32] = 0x07;                // resource type 4103
  bytes[33] = 0x10;
  std::memcpy(bytes.data() + 36, text, std::strlen(text));
  bytes[292] = 1;                  // deleted flag
  return bytes;
}

TEST(OldKeyedRecords, TheOldDataRecordReadsAsTheNewLayout) {
  const auto bytes = oldDataRecord("1=A");
  const CMDataFileRecord record(bytes.data());
  EXPECT_EQ(record.getParentHandle(), kParent);
  EXPECT_EQ(record.getHandle(), kItem);
  EXPECT_EQ(record.getSequence(), 0);
  EXPECT_EQ(record.getObjectType(), 4);
  EXPECT_EQ(record.getResourceType(), 4103);
  EXPECT_EQ(record.getDeletedFlag(), 1);
  EXPECT_EQ(record.bytes(), bytes);  // copied to the new file byte for byte

  CMLogicalRecordAssembler assembler;
  ASSERT_EQ(assembler.add(record), CMLogicalRecordAssembler::kAccepted);
  assembler.finish();
  const auto read = assembler.take();
  ASSERT_TRUE(read);
  EXPECT_STREQ(read->record.getData().getAttributeString(), "1=A");
  EXPECT_EQ(read->record.getKey().getParentHandle(), kParent);
}

TEST(OldKeyedRecords, WorkUnitStatesSayWhatBecomesOfTheLog) {
  struct Case {
    std::array<unsigned char, 8> bytes;
    std::int32_t number;
    CMOldWorkUnitRecord::_Action action;
    bool ends;
  };
  // The first four bytes are a signed number: 05 01 00 00 is 5 + 256 = 261, and four FF bytes are
  // -1, the one number here that ends the walk. The last four are the state: 0 and 2 undo, 1
  // drops, 3 is bad. The fifth row has 0 in the low state byte but 1 in the highest, and is bad
  // too, so the whole state counts.
  const Case cases[] = {
      {{0x05, 0, 0, 0, 0, 0, 0, 0}, 5, CMOldWorkUnitRecord::kUndoLog, false},
      {{0x05, 0x01, 0, 0, 1, 0, 0, 0}, 261, CMOldWorkUnitRecord::kDropLog, false},
      {{0x05, 0, 0, 0, 2, 0, 0, 0}, 5, CMOldWorkUnitRecord::kUndoLog, false},
      {{0x05, 0, 0, 0, 3, 0, 0, 0}, 5, CMOldWorkUnitRecord::kBadState, false},
      {{0x05, 0, 0, 0, 0, 0, 0, 1}, 5, CMOldWorkUnitRecord::kBadState, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, -1, CMOldWorkUnitRecord::kDropLog, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const CMOldWorkUnitRecord record(c.bytes.data());
    EXPECT_EQ(record.getNumber(), c.number);
    EXPECT_EQ(record.getAction(), c.action);
    EXPECT_EQ(record.endsWalk(), c.ends);
  }
}

TEST(OldKeyedRecords, LogRecordsCarryTheDataRecordToUndo) {
  struct Case {
    std::uint8_t operation;
    CMOldLogRecord::_Undo undo;
  };
  const Case cases[] = {{0, CMOldLogRecord::kDeleteRecord}, {1, CMOldLogRecord::kRestoreRecord},
                        {2, CMOldLogRecord::kLeave}};
  const auto data = oldDataRecord("2=B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Number 9, sequence 0x02 + 0x01 * 256 = 258, then the operation at offset 8. With the data
    // record appended this makes 12 + 296 = 308 bytes.
    std::vector<unsigned char> bytes = {0x09, 0, 0, 0, 0x02, 0x01, 0, 0, c.operation, 0, 0, 0};
    bytes.insert(bytes.end(), data.begin(), data.end());
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(CMOldLogRecord::kSize));
    const CMOldLogRecord record(bytes.data());
    EXPECT_EQ(record.getNumber(), 9);
    EXPECT_EQ(record.getSequence(), 258u);
    EXPECT_EQ(record.getUndo(), c.undo);
    EXPECT_TRUE(record.belongsTo(9));
    EXPECT_FALSE(record.belongsTo(10));
    EXPECT_EQ(record.getDataRecord().bytes(), data);
  }
  EXPECT_EQ(CMOldLogRecord::kSize, 308);
}

}  // namespace old_keyed_records_test
