/*
 * Checks how a logical record's text is cut into fixed-size keyed chunks and put together again,
 * against bytes written out by hand. An image goes through InitDataFromBigData, one call per
 * sequence number, to become chunks; InitBigDataFromData gathers chunks into an image, from which
 * a returned record is filled. Small helpers supply patterned texts, images and expected bytes,
 * and an in-memory keyed file runs the planned updates, adds and deletes. Later tests cover the
 * assembler that groups a stream of chunks into records, the alternate index record, and key
 * order. Chunks are fed in ascending sequence from 0, which the assembler insists on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "database/keyed_record_layout.h"

namespace keyed_record_layout_test {

// The three handles differ in the high digit of their bytes and count up in the low one, so a
// swapped field, a shifted offset or a reversed handle changes the compared bytes.
const CMConfigHandle kParent("\x11\x12\x13\x14\x15\x16\x17\x18");
const CMConfigHandle kItem("\x21\x22\x23\x24\x25\x26\x27\x28");
const CMConfigHandle kBasedOn("\x31\x32\x33\x34\x35\x36\x37\x38");

// A text whose every byte says where it stands, so a chunk from the wrong place shows.
std::string textOf(std::size_t length) {
  // Multiplying by 7, which shares no factor with 26, runs through all 26 letters before
  // repeating, and i / 26 shifts each further row by one letter. Position 0 gives A and position
  // 256 gives H, so chunk 1 cannot pass for chunk 0. The pattern repeats after 26 * 26 = 676
  // characters.
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + (i * 7 + i / 26) % 26));
  return text;
}

BigData imageOf(const std::string& text) {
  BigData image;
  image.parentHandle = kParent;
  image.handle = kItem;
  // Four different bytes, so that the stored byte order shows: the record must hold 04 03 02 01.
  image.objectType = 0x01020304;
  image.basedOnHandle = kBasedOn;
  // A negative value shows that all four bytes are written and the sign survives reading back.
  image.resourceType = -2;
  image.text = text;
  image.deletedFlag = 1;
  return image;
}

using Bytes = std::array<unsigned char, CMDataFileRecord::kSize>;

// The record written out by hand, offset by offset.
Bytes expectedRecord(int sequence, const std::string& chunk) {
  // Zero-filled first, so a chunk shorter than 256 bytes is expected to be padded with zeros up to
  // the deleted flag. The chunk must not exceed 256 bytes, or it would run into that flag. Only
  // the low byte of the sequence is written below, so this helper serves sequences 0 to 255.
  Bytes bytes{};
  const unsigned char header[36] = {
      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // parent handle
      0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  // handle
      static_cast<unsigned char>(sequence), 0, 0, 0,   // sequence
      0x04, 0x03, 0x02, 0x01,                          // object type
      0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,  // based-on handle
      0xFE, 0xFF, 0xFF, 0xFF,                          // resource type -2
  };
  std::memcpy(bytes.data(), header, sizeof header);
  std::memcpy(bytes.data() + 36, chunk.data(), chunk.size());
  const unsigned char deleted[4] = {0x01, 0, 0, 0};
  // The text starts at 36 and takes 256 bytes, which puts the flag at 292.
  std::memcpy(bytes.data() + 292, deleted, sizeof deleted);
  return bytes;
}

TEST(KeyedRecordLayout, OneRecordByteForByte) {
  const std::string text = textOf(300);
  const BigData image = imageOf(text);
  CMDataFileRecord first;
  CMKeyedRecordLayout::InitDataFromBigData(first, image, 0);
  // All 256 text bytes are text: no terminating zero.
  EXPECT_EQ(first.bytes(), expectedRecord(0, text.substr(0, 256)));
  CMDataFileRecord second;
  CMKeyedRecordLayout::InitDataFromBigData(second, image, 1);
  // The second chunk holds the remaining 300 - 256 = 44 characters; the other 212 text bytes must
  // be zero.
  EXPECT_EQ(second.bytes(), expectedRecord(1, text.substr(256)));

  // And read back field by field.
  EXPECT_EQ(second.getParentHandle(), kParent);
  EXPECT_EQ(second.getHandle(), kItem);
  EXPECT_EQ(second.getSequence(), 1);
  EXPECT_EQ(second.getObjectType(), 0x01020304);
  EXPECT_EQ(second.getBasedOnHandle(), kBasedOn);
  EXPECT_EQ(second.getResourceType(), -2);
  EXPECT_EQ(second.getDeletedFlag(), 1);
  // Building a record from raw bytes must give the same bytes back, with nothing normalised on the
  // way.
  EXPECT_EQ(CMDataFileRecord(second.bytes().data()).bytes(), second.bytes());
}

TEST(KeyedRecordLayout, ChunkCountsAtTheBoundaries) {
  struct Case {
    const char* label;
    int length;  // -1: no text
    int records;
  };
  // The count is length / 256 + 1, so that at least one zero byte follows the text. 255 characters
  // leave one byte free and fit in one record; 256 fill the first record and need a second one of
  // zeros only. A null text and an empty one both still take one record.
  const Case cases[] = {{"no text", -1, 1}, {"empty", 0, 1},   {"255", 255, 1}, {"256", 256, 2},
                        {"257", 257, 2},    {"511", 511, 2},   {"512", 512, 3}, {"700", 700, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = textOf(c.length < 0 ? 0 : static_cast<std::size_t>(c.length));
    const CMRecordData data(CMObjectType(4), CMConfigHandle(), CMResourceType(0),
                            c.length < 0 ? nullptr : text.c_str(), 0, "");
    EXPECT_EQ(CMKeyedRecordLayout::numRecordsRequired(data), c.records);

    BigData image;
    CMKeyedRecordLayout::InitBigDataFromReturnedDataRecord(CMReturnedDataRecord(CMDataBaseKey(kParent, kItem), data),
                                                           image);
    // With 0 chunks stored before, the plan has to write all c.records chunks, and the last write
    // carries the end of the text.
    const auto writes = CMKeyedRecordLayout::planReplaceLogicalRecord(image, 0, c.records);
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(c.records));
    const CMDataFileRecord& last = writes.back().record;
    // What the earlier, full chunks leave over: 700 - 512 = 188 characters for three records, but
    // 0 for a text of exactly 256. In that case substr starts at the text's end, which is allowed
    // and gives an empty string.
    const std::size_t inLast = text.size() - 256 * static_cast<std::size_t>(c.records - 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last.getText()), inLast), text.substr(text.size() - inLast));
    for (std::size_t i = inLast; i < 256; ++i) ASSERT_EQ(last.getText()[i], 0) << i;
  }
}

// A writer makes the chunks from the record's own text and the image's header alone: the
// same bytes as from an image holding the text, whatever text the image holds. One record
// is reused from chunk to chunk and case to case, as the writer's buffer is, so a last
// chunk shorter than the one before it must still end in zeros; a surplus chunk is all
// zero text.
TEST(KeyedRecordLayout, ChunksFromTheRecordsOwnTextAreThoseOfItsImage) {
  struct Case {
    const char* label;
    std::string text;  // as the record holds it
    std::size_t kept;  // what the chunks keep: up to the first zero byte
  };
  // 300 letters, a zero and 40 more letters. The record is built from c_str(), so the text ends at
  // the zero and 300 characters are kept. Both 300 and the full 341 need two chunks, so the byte
  // comparison, not the count, shows whether the tail leaked in.
  const std::string withZero = textOf(300) + std::string(1, '\0') + textOf(40);
  const Case cases[] = {{"empty", "", 0},       {"short", textOf(5), 5},     {"one chunk", textOf(256), 256},
                        {"two", textOf(300), 300}, {"three", textOf(700), 700}, {"a zero inside", withZero, 300}};
  // Declared outside the loops on purpose: bytes left from the previous chunk or case would show
  // up in the comparison.
  CMDataFileRecord fromText;
  CMDataFileRecord fromImage;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CMRecordData data(CMObjectType(4), kBasedOn, CMResourceType(-2), c.text.c_str(), 1, "");
    const CMReturnedDataRecord record(CMDataBaseKey(kParent, kItem), data);
    EXPECT_EQ(CMKeyedRecordLayout::textOf(data), c.text.substr(0, c.kept));
    BigData header = imageOf(textOf(999));  // a text of its own, which must not show
    CMKeyedRecordLayout::InitBigDataHeaderFromReturnedDataRecord(record, header);
    BigData whole;
    CMKeyedRecordLayout::InitBigDataFromReturnedDataRecord(record, whole);
    const int chunks = CMKeyedRecordLayout::numRecordsRequired(data);
    // The two overloads, one taking the record and one a text length, must agree on the count.
    ASSERT_EQ(chunks, CMKeyedRecordLayout::numRecordsRequired(c.kept));
    // Runs one past the last chunk, so the surplus chunk is covered too; its expected text is
    // empty.
    for (int sequence = 0; sequence <= chunks; ++sequence) {
      SCOPED_TRACE(::testing::Message() << "chunk " << sequence);
      CMKeyedRecordLayout::InitDataFromBigData(fromText, header, CMKeyedRecordLayout::textOf(data), sequence);
      CMKeyedRecordLayout::InitDataFromBigData(fromImage, whole, sequence);
      EXPECT_EQ(fromText.bytes(), fromImage.bytes());
      const std::size_t start = 256 * static_cast<std::size_t>(sequence);
      // The bounds test comes first because c.kept - start is unsigned and would wrap round once
      // start passes the end of the text.
      const std::string chunk = start < c.kept ? c.text.substr(start, std::min<std::size_t>(256, c.kept - start)) : "";
      Bytes expected = expectedRecord(sequence, chunk);
      const unsigned char type[4] = {0x04, 0, 0, 0};  // the record's object type, not the image's
      // The helper writes the object type of imageOf at offset 20, after two 8-byte handles and
      // the 4-byte sequence. Here the header was refilled from the record, whose type is 4.
      std::memcpy(expected.data() + 20, type, sizeof type);
      EXPECT_EQ(fromText.bytes(), expected);
    }
  }
}

// The data file as the keyed-file service would keep it, to run planned writes on.
class KeyedFile {
 public:
  using Key = std::string;
  // An ASSERT that fails leaves only this function; the calling test goes on. The checks make a
  // plan fail if it updates or deletes a chunk that is not stored, or adds one that is, where a
  // plain map would quietly accept it.
  void apply(const std::vector<CMChunkWrite>& writes) {
    for (const CMChunkWrite& write : writes) {
      // The key is the leading part of the record itself, given with its length because it
      // contains zero bytes.
      const Key key(reinterpret_cast<const char*>(write.record.bytes().data()), CMDataFileRecord::kKeySize);
      switch (write.kind) {
        case CMChunkWrite::kUpdate:
          ASSERT_EQ(records_.count(key), 1u) << "update of a missing chunk";
          records_[key] = write.record;
          ++updates;
          break;
        case CMChunkWrite::kAdd:
          ASSERT_EQ(records_.count(key), 0u) << "add of a stored chunk";
          records_[key] = write.record;
          ++adds;
          break;
        case CMChunkWrite::kDelete:
          ASSERT_EQ(records_.erase(key), 1u) << "delete of a missing chunk";
          ++deletes;
          break;
      }
    }
  }
  // The map hands out chunks in byte order of their keys. That matches their numbers for the few
  // chunks used here, but would not from chunk 256 on, where the low sequence byte starts again at
  // 0.
  std::string readText() const {
    BigData image;
    for (const auto& [key, record] : records_) CMKeyedRecordLayout::InitBigDataFromData(record, image);
    // The gathered text still has the zero padding of its last chunk; going through c_str() cuts
    // it at the first zero.
    return image.text.c_str();
  }
  std::size_t size() const { return records_.size(); }
  int updates = 0;
  int adds = 0;
  int deletes = 0;

 private:
  std::map<Key, CMDataFileRecord> records_;
};

TEST(KeyedRecordLayout, GrowingAndShrinkingTouchOnlyTheChunksInvolved) {
  KeyedFile file;
  // Nothing stored before and two chunks wanted, so the plan consists of adds.
  file.apply(CMKeyedRecordLayout::planReplaceLogicalRecord(imageOf(textOf(300)), 0, 2));
  ASSERT_EQ(file.adds, 2);

  const std::string longer = textOf(700);
  // 700 characters need three chunks where two are stored: 0 and 1 are updated in place and 2 is
  // added.
  const auto grow = CMKeyedRecordLayout::planReplaceLogicalRecord(imageOf(longer), 2, 3);
  ASSERT_EQ(grow.size(), 3u);
  EXPECT_EQ(grow[0].kind, CMChunkWrite::kUpdate);
  EXPECT_EQ(grow[0].record.getSequence(), 0);
  EXPECT_EQ(grow[1].kind, CMChunkWrite::kUpdate);
  EXPECT_EQ(grow[1].record.getSequence(), 1);
  EXPECT_EQ(grow[2].kind, CMChunkWrite::kAdd);
  EXPECT_EQ(grow[2].record.getSequence(), 2);
  file.apply(grow);
  EXPECT_EQ(file.size(), 3u);
  EXPECT_EQ(file.readText(), longer);

  const std::string shorter = textOf(300);
  // Going back from three chunks to two rewrites 0 and 1 and deletes 2. Were chunk 2 left behind,
  // the file would keep 188 characters of the longer text.
  const auto shrink = CMKeyedRecordLayout::planReplaceLogicalRecord(imageOf(shorter), 3, 2);
  ASSERT_EQ(shrink.size(), 3u);
  EXPECT_EQ(shrink[0].kind, CMChunkWrite::kUpdate);
  EXPECT_EQ(shrink[1].kind, CMChunkWrite::kUpdate);
  EXPECT_EQ(shrink[2].kind, CMChunkWrite::kDelete);
  EXPECT_EQ(shrink[2].record.getSequence(), 2);
  file.apply(shrink);
  EXPECT_EQ(file.size(), 2u);
  EXPECT_EQ(file.readText(), shorter);
  // Totals over all three plans: updates 2 + 2, adds 2 + 1, deletes 1.
  EXPECT_EQ(file.updates, 4);
  EXPECT_EQ(file.adds, 3);
  EXPECT_EQ(file.deletes, 1);

  // The same length rewrites in place only.
  EXPECT_EQ(CMKeyedRecordLayout::planReplaceLogicalRecord(imageOf(textOf(299)), 2, 2).size(), 2u);
}

TEST(KeyedRecordLayout, AnImageReadFromChunksHandsOnTheTextUpToItsFirstZero) {
  const std::string text = textOf(256);  // two chunks, the second all zero
  const BigData written = imageOf(text);
  BigData image;
  // Chunk 0 must replace this text, not extend it; the size of 512 checked below leaves no room
  // for it.
  image.text = "left over";
  for (int i = 0; i < 2; ++i) {
    CMDataFileRecord record;
    CMKeyedRecordLayout::InitDataFromBigData(record, written, i);
    CMKeyedRecordLayout::InitBigDataFromData(record, image);
  }
  // While gathering, the image keeps whole chunks, zeros included: 2 * 256. The cut at the first
  // zero comes when the text is handed on to the record.
  EXPECT_EQ(image.text.size(), 512u);
  EXPECT_EQ(image.handle, kItem);
  EXPECT_EQ(image.deletedFlag, 1);

  // The chunk layout has no place for an object name, so the name already in the record must
  // survive being filled from the image.
  CMReturnedDataRecord record(CMDataBaseKey(), CMRecordData(CMObjectType(), CMConfigHandle(), CMResourceType(),
                                                            nullptr, 0, "KEPT"));
  CMKeyedRecordLayout::InitDataRecordFromBigData(record, image);
  EXPECT_EQ(std::string(record.getData().getAttributeString()), text);
  EXPECT_EQ(record.getKey().getParentHandle(), kParent);
  EXPECT_EQ(record.getData().getObjectType().getType(), 0x01020304);
  EXPECT_EQ(record.getData().getResourceType().getType(), -2);
  EXPECT_EQ(record.getData().getBasedOnHandle(), kBasedOn);
  EXPECT_STREQ(record.getData().getObjectName(), "KEPT");
}

// One image gathers record after record, as a read of many items does: each record
// hands on its own text only, whether the one before was longer or shorter, and a text
// with a zero byte in an early chunk ends there.
TEST(KeyedRecordLayout, RecordsGatheredInTurnThroughOneImageKeepTheirOwnTexts) {
  std::string cutEarly = textOf(600);
  // The zero sits in the first of three chunks. The letters after it are still written and
  // gathered, but must not reach the record.
  cutEarly[100] = '\0';
  struct Case {
    const char* label;
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {"long", textOf(700), textOf(700)},
      {"short after long", textOf(3), textOf(3)},
      {"empty", "", ""},
      {"whole chunks", textOf(512), textOf(512)},
      {"zero in the first chunk", cutEarly, textOf(100)},
      {"long again", textOf(300), textOf(300)},
  };
  BigData image;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const BigData written = imageOf(c.written);
    // Counted from the full string, embedded zero included, so the 600-byte case really writes
    // three chunks.
    const int chunks = CMKeyedRecordLayout::numRecordsRequired(c.written.size());
    for (int i = 0; i < chunks; ++i) {
      CMDataFileRecord record;
      CMKeyedRecordLayout::InitDataFromBigData(record, written, i);
      CMKeyedRecordLayout::InitBigDataFromData(record, image);
    }
    CMReturnedDataRecord record;
    CMKeyedRecordLayout::InitDataRecordFromBigData(record, image);
    // An empty text has to arrive as an empty string, not as null; std::string below could not be
    // built from null.
    ASSERT_NE(record.getData().getAttributeString(), nullptr);
    EXPECT_EQ(std::string(record.getData().getAttributeString()), c.expected);
    // The length counts the terminating zero, so an empty text reports 1 and the text cut at 100
    // reports 101.
    EXPECT_EQ(record.getData().getAttributeLength(), static_cast<int>(c.expected.size()) + 1);
    // Handing the text on empties the image, so nothing of this record is left when the next one
    // is gathered.
    EXPECT_TRUE(image.text.empty());
  }
}

// A record's parent and own handle are told apart from a handle that differs in its
// first or last byte, and from each other.
TEST(KeyedRecordLayout, ARecordKnowsItsParentAndHandleByTheirBytes) {
  CMDataFileRecord record;
  CMKeyedRecordLayout::InitDataFromBigData(record, imageOf("x"), 0);
  struct Case {
    const char* label;
    CMConfigHandle handle;
    bool parent;
    bool own;
  };
  const Case cases[] = {
      {"the parent", kParent, true, false},
      {"the item", kItem, false, true},
      {"the parent but its first byte", CMConfigHandle("\x10\x12\x13\x14\x15\x16\x17\x18"), false, false},
      {"the parent but its last byte", CMConfigHandle("\x11\x12\x13\x14\x15\x16\x17\x19"), false, false},
      {"the item but its last byte", CMConfigHandle("\x21\x22\x23\x24\x25\x26\x27\x29"), false, false},
      {"the null handle", CMConfigHandle(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(record.hasParent(c.handle), c.parent);
    EXPECT_EQ(record.hasHandle(c.handle), c.own);
  }
  // A record with nothing set has the null handle in both places, whereas the filled record above
  // matched it in neither.
  CMDataFileRecord root;
  EXPECT_TRUE(root.hasParent(CMConfigHandle()));
  EXPECT_TRUE(root.hasHandle(CMConfigHandle()));
}

CMDataFileRecord chunkOf(const BigData& image, int sequence) {
  CMDataFileRecord record;
  CMKeyedRecordLayout::InitDataFromBigData(record, image, sequence);
  return record;
}

CMDataFileRecord sentinel() {
  CMDataFileRecord record;
  // Eight 0xFF bytes as parent handle mark a sentinel; the other fields stay at their defaults.
  record.setParentHandle(CMConfigHandle("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"));
  return record;
}

TEST(LogicalRecordAssembler, SentinelsNeverReachTheReader) {
  BigData first = imageOf(textOf(300));
  BigData second = imageOf("2=B");
  // A handle of its own makes this a different item under the same parent. Its chunk 0 follows
  // chunk 1 of the first item and must start a new record.
  second.handle = kBasedOn;
  CMLogicalRecordAssembler assembler;
  EXPECT_EQ(assembler.add(sentinel()), CMLogicalRecordAssembler::kSentinel);
  EXPECT_EQ(assembler.add(chunkOf(first, 0)), CMLogicalRecordAssembler::kAccepted);
  // A sentinel between chunks 0 and 1 must neither end the record nor disturb the sequence, so
  // chunk 1 is still accepted after it.
  EXPECT_EQ(assembler.add(sentinel()), CMLogicalRecordAssembler::kSentinel);
  EXPECT_EQ(assembler.add(chunkOf(first, 1)), CMLogicalRecordAssembler::kAccepted);
  EXPECT_EQ(assembler.add(chunkOf(second, 0)), CMLogicalRecordAssembler::kAccepted);
  EXPECT_EQ(assembler.add(sentinel()), CMLogicalRecordAssembler::kSentinel);
  // The second item has a single chunk with just a sentinel after it, so this call is what says
  // that no more chunks will come. Both records can then be taken, in the order they were added.
  assembler.finish();

  auto one = assembler.take();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->record.getKey().getHandle(), kItem);
  EXPECT_EQ(std::string(one->record.getData().getAttributeString()), textOf(300));
  // The count is the number of chunks the record was built from, without the sentinel that came
  // between them.
  EXPECT_EQ(one->count, 2);
  auto two = assembler.take();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->record.getKey().getHandle(), kBasedOn);
  EXPECT_STREQ(two->record.getData().getAttributeString(), "2=B");
  EXPECT_EQ(two->count, 1);
  EXPECT_FALSE(assembler.take());

  EXPECT_TRUE(sentinel().isSentinel());
  EXPECT_FALSE(chunkOf(first, 0).isSentinel());
  EXPECT_TRUE(CMAlternateIndexRecord(CMConfigHandle("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), kParent).isSentinel());
  EXPECT_FALSE(CMAlternateIndexRecord::of(chunkOf(first, 0)).isSentinel());
}

TEST(LogicalRecordAssembler, ChunksOutOfSequenceStopTheWalk) {
  const BigData image = imageOf(textOf(700));
  struct Case {
    const char* label;
    std::vector<int> sequences;
    CMLogicalRecordAssembler::_Status last;
  };
  // A number beyond the expected one is a skip, and a number already taken is a repeat. A record
  // has to begin at 0, so starting at 1 counts as a skip as well.
  const Case cases[] = {
      {"chunk 1 missing", {0, 2}, CMLogicalRecordAssembler::kSequenceSkipped},
      {"chunk 1 twice", {0, 1, 1}, CMLogicalRecordAssembler::kSequenceRepeated},
      {"starts at 1", {1}, CMLogicalRecordAssembler::kSequenceSkipped},
      {"in order", {0, 1, 2}, CMLogicalRecordAssembler::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CMLogicalRecordAssembler assembler;
    CMLogicalRecordAssembler::_Status status = CMLogicalRecordAssembler::kAccepted;
    // The status is overwritten by each add, so the comparison sees the answer to the last chunk
    // in the list.
    for (int sequence : c.sequences) status = assembler.add(chunkOf(image, sequence));
    EXPECT_EQ(status, c.last);
  }
}

TEST(KeyedRecordLayout, AlternateIndexRecordIsHandleThenParent) {
  const CMAlternateIndexRecord record = CMAlternateIndexRecord::of(chunkOf(imageOf("x"), 0));
  // The reverse of the data record, which starts with the parent: here the item's own handle
  // leads.
  const std::array<unsigned char, 16> expected = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                                  0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  EXPECT_EQ(record.bytes(), expected);
  EXPECT_EQ(CMAlternateIndexRecord(expected.data()).getParentHandle(), kParent);
  EXPECT_EQ(record.getHandle(), kItem);
}

// Texts of 65,536 characters and more have chunks from 256 on, whose little-endian
// sequence bytes would sort before chunk 1.
TEST(KeyedRecordLayout, KeysOrderChunksByTheirNumber) {
  const BigData image = imageOf("x");
  // Chunks far past the end of the one-character text are all zero text, which does not matter
  // here because only the keys are compared.
  const auto key = [&](int sequence) { return chunkOf(image, sequence); };
  EXPECT_LT(CMKeyedRecordLayout::compareDataFileKeys(key(1).bytes().data(), key(256).bytes().data()), 0);
  // Shows why a plain byte comparison will not do: the sequence bytes are 01 00 00 00 for chunk 1
  // and 00 01 00 00 for chunk 256, so memcmp puts 256 first.
  EXPECT_GT(std::memcmp(key(1).bytes().data(), key(256).bytes().data(), CMDataFileRecord::kKeySize), 0);
  EXPECT_EQ(CMKeyedRecordLayout::compareDataFileKeys(key(7).bytes().data(), key(7).bytes().data()), 0);
  BigData other = image;
  other.handle = CMConfigHandle("\x21\x22\x23\x24\x25\x26\x27\x29");
  // The handle outranks the sequence: chunk 300 of the item ending in 0x28 sorts before chunk 0 of
  // the one ending in 0x29, which keeps an item's chunks together.
  EXPECT_LT(CMKeyedRecordLayout::compareDataFileKeys(key(300).bytes().data(), chunkOf(other, 0).bytes().data()), 0);
}

}  // namespace keyed_record_layout_test
