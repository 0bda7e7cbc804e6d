#include "host/keyed_record_checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/keyed_file.h"
#include "tests/support/hex_text.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace keyed_record_checksum_test {

using zebhost::KeyedFileLayout;
using zebhost::KeyedHandle;
using zebhost::KeyOrder;
using zebhost::kKeyedNotFound;
using zebhost::kKeyedOk;
using zebhost::kKeyedRefused;
using Bytes = std::vector<unsigned char>;

constexpr KeyedFileLayout kData{20, 296, KeyOrder::kDataKey};
constexpr std::uint32_t kRecords = 40;
constexpr std::size_t kPageSize = 4096;

Bytes keyOf(std::uint32_t n) {
  Bytes k(20, 0);
  std::fill(k.begin(), k.begin() + 8, 0x11);
  std::fill(k.begin() + 8, k.begin() + 16, 0x22);
  for (int i = 0; i < 4; ++i) k[16 + i] = static_cast<unsigned char>(n >> (8 * i));
  return k;
}

// Every byte of a record differs from its neighbours', so that the record can be found in
// the file by its bytes.
Bytes recordOf(std::uint32_t n) {
  Bytes r(296);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<unsigned char>(n * 31 + i * 7 + 1);
  return r;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeyedRecordChecksumTest : public ::testing::Test {
 protected:
  ~KeyedRecordChecksumTest() override { zebhost::setKeyedFileChecksums(true); }

  zebhost::KeyedFileService& service = zebhost::lmdbKeyedFileService();
  std::string dir = zebtest::makeScratchDir("keyed-checksum");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  zebtest::CapturingTraceSink trace;
  int copies = 0;

  int open(const std::string& name, bool create, KeyedHandle* file, int* reason) {
    return service.openFile(name.c_str(), static_cast<int>(name.size()), kData, create, file, reason);
  }
  void close(KeyedHandle file) {
    int reason = 0;
    EXPECT_EQ(service.closeFile(file, &reason), kKeyedOk);
  }
  // A file of kRecords records; its bytes once closed.
  std::string makeFile(const std::string& name) {
    KeyedHandle file;
    int reason = 0;
    EXPECT_EQ(open(name, true, &file, &reason), kKeyedOk);
    {
      // One commit: every page is written once, so each record stands in the file once.
      zebhost::KeyedBatch batch(service, file);
      for (std::uint32_t n = 0; n < kRecords; ++n) {
        const Bytes key = keyOf(n), record = recordOf(n);
        EXPECT_EQ(service.addRecord(file, key.data(), 20, record.data(), 296), kKeyedOk);
      }
      EXPECT_EQ(batch.commit(), kKeyedOk);
    }
    close(file);
    return fileBytes(dir + "/" + name);
  }
  // Every record in key order; the status that ended the browse in `ended`.
  std::vector<Bytes> browse(KeyedHandle file, int* ended) {
    KeyedHandle cursor;
    const Bytes from(20, 0);
    EXPECT_EQ(service.startBrowse(file, from.data(), 20, &cursor), kKeyedOk);
    std::vector<Bytes> records;
    Bytes buffer(296);
    int length = 0;
    while ((*ended = service.readNext(cursor, buffer.data(), 296, &length)) == kKeyedOk) {
      records.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    int reason = 0;
    service.endBrowse(cursor, &reason);
    return records;
  }
  std::vector<Bytes> expected() const {
    std::vector<Bytes> records;
    for (std::uint32_t n = 0; n < kRecords; ++n) records.push_back(recordOf(n));
    return records;
  }
  // The bytes written as a file of a new name (a new file: its pages are checked whole at
  // the open); the open's status, reason and finding.
  struct Opened {
    int status;
    int reason;
    std::string finding;
    std::string name;
  };
  Opened openCopy(const std::string& bytes) {
    const std::string name = "COPY" + std::to_string(copies++);
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    KeyedHandle file;
    Opened opened{};
    opened.name = name;
    opened.status = open(name, false, &file, &opened.reason);
    opened.finding = zebhost::keyedFileFinding(name);
    if (opened.status == kKeyedOk) {
      // What opens must read as it was written, every record, or refuse the record.
      int ended = 0;
      EXPECT_EQ(browse(file, &ended), expected());
      EXPECT_EQ(ended, kKeyedNotFound);
      close(file);
    }
    std::filesystem::remove(dir + "/" + name);
    std::filesystem::remove(dir + "/" + name + "-lock");
    return opened;
  }
};

std::size_t findOnce(const std::string& haystack, const Bytes& needle) {
  const std::string text(needle.begin(), needle.end());
  const std::size_t at = haystack.find(text);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(haystack.find(text, at + 1), std::string::npos);
  return at;
}

TEST(KeyedRecordChecksum, ChangesWithEveryBitOfKeyAndRecord) {
  const Bytes key = keyOf(3), record = recordOf(3);
  const std::uint32_t whole = zebhost::keyedRecordChecksum(key.data(), key.size(), record.data(), record.size());
  // Known answer of CRC-32C ("123456789" gives E3069283).
  EXPECT_EQ(zebhost::extendChecksum(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(zebhost::extendChecksum(zebhost::extendChecksum(0, "1234", 4), "56789", 5), 0xE3069283u);
  Bytes both = key;
  both.insert(both.end(), record.begin(), record.end());
  for (std::size_t bit = 0; bit < both.size() * 8; ++bit) {
    Bytes flipped = both;
    flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    ASSERT_NE(zebhost::keyedRecordChecksum(flipped.data(), 20, flipped.data() + 20, 296), whole) << bit;
  }
  unsigned char stored[zebhost::kKeyedChecksumSize];
  zebhost::putKeyedRecordChecksum(key.data(), 20, record.data(), 296, stored);
  EXPECT_TRUE(zebhost::keyedRecordChecksumMatches(key.data(), 20, record.data(), 296, stored));
  stored[2] ^= 0x10;
  EXPECT_FALSE(zebhost::keyedRecordChecksumMatches(key.data(), 20, record.data(), 296, stored));
}

// Long texts are checksummed in stretches that run side by side and are joined after:
// the whole must equal the byte by byte answer at every length around the stretches'
// edges and at every alignment, and a long text its known CRC-32C.
TEST(KeyedRecordChecksum, LongTextsGiveTheByteByByteAnswer) {
  Bytes text(1000 + 8);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(i * 131 + 7);
  EXPECT_EQ(zebhost::extendChecksum(0, text.data(), 1000), 0x8DBA050Du);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 700; ++length) {
      std::uint32_t byByte = 0x5A5A5A5Au;
      for (std::size_t i = 0; i < length; ++i) byByte = zebhost::extendChecksum(byByte, &text[offset + i], 1);
      ASSERT_EQ(zebhost::extendChecksum(0x5A5A5A5Au, text.data() + offset, length), byByte)
          << "offset " << offset << " length " << length;
    }
  }
}

// Several records checksummed side by side give each the answer of its own, for any
// number of records (whole groups and those left over) and lengths that end on a word,
// a half word and single bytes.
TEST(KeyedRecordChecksum, SeveralRecordsGiveTheAnswersOfEachAlone) {
  struct Lengths {
    std::size_t key;
    std::size_t record;
  };
  const Lengths cases[] = {{20, 296}, {4, 8}, {1, 1}, {3, 13}, {8, 300}, {12, 7}, {511, 5}, {20, 0}};
  for (const Lengths& lengths : cases) {
    for (std::size_t count = 0; count <= 8; ++count) {
      SCOPED_TRACE("key " + std::to_string(lengths.key) + " record " + std::to_string(lengths.record) + " count " +
                   std::to_string(count));
      // Each record and key at another alignment, bytes differing from record to record.
      std::vector<Bytes> keys, records;
      std::vector<const unsigned char*> keyAt, recordAt;
      for (std::size_t i = 0; i < count; ++i) {
        Bytes key(lengths.key + i), record(lengths.record + i);
        for (std::size_t b = 0; b < key.size(); ++b) key[b] = static_cast<unsigned char>(i * 37 + b * 11 + 3);
        for (std::size_t b = 0; b < record.size(); ++b) record[b] = static_cast<unsigned char>(i * 53 + b * 7 + 1);
        keys.push_back(std::move(key));
        records.push_back(std::move(record));
      }
      for (std::size_t i = 0; i < count; ++i) {
        keyAt.push_back(keys[i].data() + i);
        recordAt.push_back(records[i].data() + i);
      }
      std::vector<std::uint32_t> together(count + 1, 0xDEADBEEFu);
      zebhost::keyedRecordChecksums(keyAt.data(), lengths.key, recordAt.data(), lengths.record, count,
                                    together.data());
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t alone = zebhost::keyedRecordChecksum(keyAt[i], lengths.key, recordAt[i], lengths.record);
        EXPECT_EQ(together[i], alone) << "record " << i;
        unsigned char stored[zebhost::kKeyedChecksumSize];
        zebhost::putKeyedRecordChecksum(keyAt[i], lengths.key, recordAt[i], lengths.record, stored);
        EXPECT_TRUE(zebhost::keyedChecksumStored(together[i], stored));
        stored[i % zebhost::kKeyedChecksumSize] ^= 0x01;
        EXPECT_FALSE(zebhost::keyedChecksumStored(together[i], stored));
      }
      EXPECT_EQ(together[count], 0xDEADBEEFu) << "nothing written past the last";
    }
  }
}

// A flipped bit in a record, in its checksum, in its key or in the header of its page:
// the open refuses the file naming the record's key, or the file opens and every record
// reads as it was written. Never a record that reads changed.
TEST_F(KeyedRecordChecksumTest, AFlippedBitIsRefusedWithTheKeyOrHarmless) {
  const std::string whole = makeFile("WHOLE");
  const std::uint32_t victim = 17;
  const Bytes key = keyOf(victim);
  const std::size_t recordAt = findOnce(whole, recordOf(victim));
  const std::size_t keyAt = recordAt - key.size();
  ASSERT_EQ(whole.substr(keyAt, key.size()), std::string(key.begin(), key.end())) << "the key stands before its record";
  const std::size_t pageAt = recordAt / kPageSize * kPageSize;

  struct Region {
    const char* name;
    std::size_t from;
    std::size_t length;
  };
  const Region regions[] = {
      {"record", recordAt, 296},
      {"checksum", recordAt + 296, zebhost::kKeyedChecksumSize},
      {"key", keyAt, key.size()},
      {"page header", pageAt, 16},
  };
  int refused = 0, harmless = 0;
  for (const Region& region : regions) {
    for (std::size_t byte = region.from; byte < region.from + region.length; ++byte) {
      // Every bit of small regions; in the record, one bit of each byte in turn.
      const int bits = region.length > 64 ? 1 : 8;
      for (int i = 0; i < bits; ++i) {
        const int bit = bits == 1 ? static_cast<int>(byte % 8) : i;
        SCOPED_TRACE(std::string(region.name) + " byte " + std::to_string(byte - region.from) + " bit " +
                     std::to_string(bit));
        std::string bytes = whole;
        bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
        const Opened opened = openCopy(bytes);
        if (opened.status == kKeyedOk) {
          ++harmless;
          EXPECT_NE(std::string(region.name), "record");
          EXPECT_NE(std::string(region.name), "checksum");
          continue;
        }
        ++refused;
        EXPECT_EQ(opened.status, kKeyedRefused);
        if (std::string(region.name) == "page header") {
          EXPECT_EQ(opened.reason, zebhost::kKeyedFileBadPage);
          continue;
        }
        // The key as the file holds it: a damaged key is named as it reads now.
        Bytes named(bytes.begin() + static_cast<std::ptrdiff_t>(keyAt),
                    bytes.begin() + static_cast<std::ptrdiff_t>(keyAt + key.size()));
        EXPECT_TRUE(opened.reason == zebhost::kKeyedFileBadRecord || opened.reason == zebhost::kKeyedFileBadPage)
            << opened.reason;
        EXPECT_NE(opened.finding.find(zebtest::hexText(named)), std::string::npos) << opened.finding;
        if (std::string(region.name) != "key") {
          EXPECT_EQ(opened.reason, zebhost::kKeyedFileBadRecord);
        }
      }
    }
  }
  EXPECT_GT(refused, 296 + 32 + 160 - 1);
  EXPECT_EQ(zebhost::keyedReasonText(zebhost::kKeyedFileBadRecord),
            "holds a damaged record (it fails its checksum)");
  (void)harmless;
}

// Damage that comes after the open (the file changed under the running process) is found
// by the read of the record: refused with its key in the trace, never handed out.
TEST_F(KeyedRecordChecksumTest, EveryReadChecksTheRecord) {
  const std::string whole = makeFile("LIVE");
  const std::size_t recordAt = findOnce(whole, recordOf(9));
  KeyedHandle file;
  int reason = 0;
  ASSERT_EQ(open("LIVE", false, &file, &reason), kKeyedOk);
  {
    std::fstream out(dir + "/LIVE", std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(recordAt + 100));
    out.put(static_cast<char>(whole[recordAt + 100] ^ 0x04));
  }
  int ended = 0;
  const std::vector<Bytes> read = browse(file, &ended);
  EXPECT_EQ(ended, kKeyedRefused);
  const std::vector<Bytes> all = expected();
  EXPECT_EQ(read, std::vector<Bytes>(all.begin(), all.begin() + 9)) << "the records before it read";
  const Bytes key = keyOf(9);
  Bytes buffer(296);
  int length = 0;
  EXPECT_EQ(service.readRecord(file, key.data(), 20, buffer.data(), 296, &length), kKeyedRefused);
  EXPECT_EQ(trace.count("the record of key " + zebtest::hexText(key) + " is damaged"), 2);
  const Bytes other = keyOf(10);
  EXPECT_EQ(service.readRecord(file, other.data(), 20, buffer.data(), 296, &length), kKeyedOk);
  EXPECT_EQ(buffer, recordOf(10));
  close(file);
}

// A browse reads records ahead of its caller, several at a time: wherever a damaged
// record stands among them (first, inside, last of a read-ahead, last of the file), the
// records before it read, its own read is refused once naming its key, and the browse
// goes on behind it to the end, by readNext and by scanNext after it alike.
TEST_F(KeyedRecordChecksumTest, ABrowseRefusesADamagedRecordWhereverItStandsAndGoesOnBehindIt) {
  const std::string whole = makeFile("AHEAD");
  const std::uint32_t victims[] = {0, 1, 2, 3, 4, 6, 7, 8, 14, 15, 30, kRecords - 1};
  const std::vector<Bytes> all = expected();
  for (bool scan : {false, true}) {
    for (std::uint32_t victim : victims) {
      SCOPED_TRACE(std::string(scan ? "scan" : "read") + " damaged record " + std::to_string(victim));
      std::ofstream(dir + "/AHEAD", std::ios::binary) << whole;
      std::filesystem::remove(dir + "/AHEAD-lock");
      KeyedHandle file;
      int reason = 0;
      ASSERT_EQ(open("AHEAD", false, &file, &reason), kKeyedOk);
      {
        const std::size_t recordAt = findOnce(whole, recordOf(victim));
        std::fstream out(dir + "/AHEAD", std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(recordAt + 200));
        out.put(static_cast<char>(whole[recordAt + 200] ^ 0x40));
      }
      trace.clear();
      KeyedHandle cursor;
      const Bytes from(20, 0);
      ASSERT_EQ(service.startBrowse(file, from.data(), 20, &cursor), kKeyedOk);
      std::vector<Bytes> read;
      std::vector<int> statuses;
      Bytes buffer(296);
      zebhost::KeyedRecordVisit collect([&](const unsigned char* record, int length) {
        read.emplace_back(record, record + length);
        return true;
      });
      for (int status = kKeyedOk; status != kKeyedNotFound && statuses.size() < kRecords + 2;) {
        int length = 0;
        // The scan follows four reads, which leave records read ahead for it to show first.
        const bool scanNow = scan && read.size() + statuses.size() >= 4;
        status = scanNow ? service.scanNext(cursor, buffer.data(), 296, collect)
                         : service.readNext(cursor, buffer.data(), 296, &length);
        if (!scanNow && status == kKeyedOk) read.emplace_back(buffer.begin(), buffer.begin() + length);
        if (status != kKeyedOk) statuses.push_back(status);
      }
      service.endBrowse(cursor, &reason);
      std::vector<Bytes> others = all;
      others.erase(others.begin() + victim);
      EXPECT_EQ(read, others);
      EXPECT_EQ(statuses, (std::vector<int>{kKeyedRefused, kKeyedNotFound}));
      EXPECT_EQ(trace.count("the record of key " + zebtest::hexText(keyOf(victim)) + " is damaged"), 1);
      close(file);
    }
  }
}

// A file made before records carried checksums opens: its pages are checked whole, its
// records are given checksums once, said in the open's reason and finding, and from then
// on a flipped bit in a record is refused.
TEST_F(KeyedRecordChecksumTest, AFileWithoutChecksumsIsGivenThemAtItsFirstOpen) {
  zebhost::setKeyedFileChecksums(false);
  const std::string old = makeFile("OLD");
  findOnce(old, recordOf(5));
  zebhost::setKeyedFileChecksums(true);

  KeyedHandle file;
  int reason = 0;
  ASSERT_EQ(open("OLD", false, &file, &reason), kKeyedOk);
  EXPECT_EQ(reason, zebhost::kKeyedFileChecksumsAdded);
  EXPECT_NE(zebhost::keyedFileFinding("OLD").find("its 40 records passed the check of its pages and were given checksums"),
            std::string::npos)
      << zebhost::keyedFileFinding("OLD");
  int ended = 0;
  EXPECT_EQ(browse(file, &ended), expected());
  close(file);
  ASSERT_EQ(open("OLD", false, &file, &reason), kKeyedOk);
  EXPECT_EQ(reason, 0) << "given once";
  close(file);

  // The records were written again with their checksums; the old pages keep copies
  // without, which no tree refers to any more.
  const std::string now = fileBytes(dir + "/OLD");
  const Bytes key = keyOf(5), record = recordOf(5);
  Bytes withChecksum = record;
  withChecksum.resize(296 + zebhost::kKeyedChecksumSize);
  zebhost::putKeyedRecordChecksum(key.data(), 20, record.data(), 296, withChecksum.data() + 296);
  const std::size_t recordAt = findOnce(now, withChecksum);
  std::string damaged = now;
  damaged[recordAt + 40] = static_cast<char>(damaged[recordAt + 40] ^ 0x01);
  const Opened opened = openCopy(damaged);
  EXPECT_EQ(opened.status, kKeyedRefused);
  EXPECT_EQ(opened.reason, zebhost::kKeyedFileBadRecord);
  EXPECT_NE(opened.finding.find(zebtest::hexText(key)), std::string::npos) << opened.finding;
}

}  // namespace keyed_record_checksum_test
