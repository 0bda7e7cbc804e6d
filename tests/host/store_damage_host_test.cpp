// The store says when what it reads is damaged, with the real host program: a flipped bit
// in a record of the data file, a store made before records carried checksums, an import
// file cut inside its last record, a backup damaged after it was written, and a thread
// limit the manager cannot work with.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "database/keyed_record_layout.h"
#include "host/keyed_file.h"
#include "host/keyed_record_checksum.h"
#include "objectmodel/object_type.h"
#include "tests/support/hex_text.h"
#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/scoped_setting.h"

namespace store_damage_host_test {

namespace fs = std::filesystem;
using zebtest::HostProcess;

const std::vector<std::pair<std::string, std::string>> kWithPlugins = {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A data directory whose store holds the example configuration, taken in by the first
// start (which then stops: no application is installed).
std::string exampleStore(const std::string& dir) {
  const std::string data = dir + "/data";
  fs::create_directories(data + "/import");
  fs::copy_file(std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi", data + "/import/CFGQJEXAMPLE.cdi");
  HostProcess run({"run"}, data);
  EXPECT_EQ(run.wait(), 1) << run.output() << run.errors();
  EXPECT_NE(run.output().find("ZEBCM042I Auto Import successful for file CFGQJEXAMPLE"), std::string::npos)
      << run.output();
  return data;
}

// The export of a data directory's configuration, as the file's text.
std::string exportOf(const std::string& data) {
  HostProcess exporter({"export", "NOW.cdi"}, data, kWithPlugins);
  EXPECT_EQ(exporter.wait(), 0) << exporter.output() << exporter.errors();
  const std::string text = readFile(fs::path(data) / "export" / "NOW.cdi");
  fs::remove(fs::path(data) / "export" / "NOW.cdi");
  return text;
}

// The store files of `from` (no lock file, no export) copied into a new data directory.
void copyStore(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("RZEB", 0) == 0 && name.find("-lock") == std::string::npos) {
      fs::copy_file(entry.path(), fs::path(to) / name);
    }
  }
}

// Where the data file holds the record whose first chunk holds `text`, with its checksum
// beside it: the copy the tree refers to, and older copies of its page that no tree refers
// to any more (each write of a page leaves the page before it in the file until reused).
std::vector<std::size_t> recordCopies(const std::string& file, const std::string& text) {
  constexpr std::size_t kKey = CMDataFileRecord::kKeySize, kSize = CMDataFileRecord::kSize;
  std::vector<std::size_t> found;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  for (std::size_t at = file.find(text); at != std::string::npos; at = file.find(text, at + 1)) {
    // The record begins where its checksum holds, the text at most a chunk into it.
    for (std::size_t into = 0; into < CMDataFileRecord::kChunkSize && into + kKey <= at; ++into) {
      const std::size_t record = at - into - CMDataFileRecord::kTextOffset;
      if (record < kKey || record + kSize + zebhost::kKeyedChecksumSize > file.size()) continue;
      if (zebhost::keyedRecordChecksumMatches(bytes + record - kKey, kKey, bytes + record, kSize,
                                              bytes + record + kSize)) {
        found.push_back(record);
        break;
      }
    }
  }
  return found;
}

// A flipped bit in each field of a record, in its key, in its checksum and in the header
// of its page: `check` refuses the store naming the data file and the record's key, or
// the store is whole and its export unchanged. Never a configuration changed in silence.
TEST(StoreDamageHost, AFlippedBitInARecordIsRefusedWithItsKeyOrHarmless) {
  const std::string dir = zebtest::makeScratchDir("store-damage");
  const std::string data = exampleStore(dir);
  const std::string before = exportOf(data);
  ASSERT_NE(before.find("EXAMPLE.SYSTEMS"), std::string::npos);
  const std::string whole = readFile(fs::path(data) / "RZEBAPLD");
  // The system group's record: its name is in its first chunk's text. Every copy of it
  // is damaged alike, so the one the tree refers to is.
  const std::vector<std::size_t> copies = recordCopies(whole, "<2;0;1;EXAMPLE.SYSTEMS;>");
  ASSERT_FALSE(copies.empty());
  const std::size_t key = copies[0] - CMDataFileRecord::kKeySize;

  struct Case {
    const char* name;
    std::ptrdiff_t at;  // from the record's first byte
    int bit;
  };
  constexpr std::ptrdiff_t kKey = -CMDataFileRecord::kKeySize;
  const Case cases[] = {
      {"parent handle", CMDataFileRecord::kParentOffset + 5, 0},
      {"handle", CMDataFileRecord::kHandleOffset + 7, 1},
      {"sequence", CMDataFileRecord::kSequenceOffset, 0},
      {"object type", CMDataFileRecord::kTypeOffset, 1},
      {"based-on handle", CMDataFileRecord::kBasedOnOffset + 7, 0},
      {"resource type", CMDataFileRecord::kResourceTypeOffset, 2},
      {"text", CMDataFileRecord::kTextOffset + 10, 0},
      {"text past its end", CMDataFileRecord::kTextOffset + 200, 3},
      {"deleted flag", CMDataFileRecord::kDeletedOffset, 0},
      {"checksum", CMDataFileRecord::kSize + 2, 4},
      {"key", kKey + 12, 0},
      {"key's sequence", kKey + 16, 1},
      {"page header: flags", -1, 4},
      {"page header: page number", -2, 0},
  };
  int copy = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = dir + "/copy" + std::to_string(copy++);
    copyStore(data, damaged);
    std::string bytes = whole;
    for (const std::size_t record : copies) {
      // The page header's flags (byte 10) and its page number's second byte.
      const std::size_t at = c.at == -1   ? record / 4096 * 4096 + 10
                             : c.at == -2 ? record / 4096 * 4096 + 1
                                          : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(record) + c.at);
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << c.bit));
    }
    writeFile(fs::path(damaged) / "RZEBAPLD", bytes);
    HostProcess check({"check"}, damaged, kWithPlugins);
    const int status = check.wait();
    const std::string said = check.output() + check.errors();
    if (status == 0) {
      EXPECT_EQ(std::string(c.name).rfind("page header", 0), 0u) << "a record's damage is never harmless";
      EXPECT_EQ(exportOf(damaged), before);
      continue;
    }
    EXPECT_NE(said.find("RZEBAPLD (the data file) "), std::string::npos) << said;
    EXPECT_NE(said.find("the start is refused and nothing was written"), std::string::npos) << said;
    if (std::string(c.name).rfind("page header", 0) == 0) continue;
    // The key as the file holds it now: a damaged key is named as it reads.
    const std::string named = zebtest::hexText(bytes.substr(key, CMDataFileRecord::kKeySize));
    EXPECT_NE(said.find(named), std::string::npos) << said;
    if (std::string(c.name).rfind("key", 0) != 0) {
      EXPECT_NE(said.find("holds a damaged record: the record of key " + named), std::string::npos) << said;
    }
    EXPECT_EQ(readFile(fs::path(damaged) / "RZEBAPLD"), bytes) << "the refused file is left as it was";
  }
}

// A store made before records carried checksums (its files written without them) opens:
// the first start gives its records checksums after the check of its pages and says so,
// later starts say nothing, and from then on a flipped bit is refused.
TEST(StoreDamageHost, AStoreWithoutChecksumsIsGivenThemAtItsFirstStart) {
  const std::string data = zebtest::makeScratchDir("store-old") + "/data";
  {
    zebhost::setKeyedFileChecksums(false);
    ASSERT_TRUE(zebtest::installSampleApplication(data));
    zebhost::setKeyedFileChecksums(true);
  }
  HostProcess first({"check"}, data, kWithPlugins);
  ASSERT_EQ(first.wait(), 0) << first.output() << first.errors();
  for (const char* file : {"RZEBAPLD", "RZEBAPLA", "RZEBAPLN"}) {
    SCOPED_TRACE(file);
    EXPECT_NE(first.output().find(std::string(file) + " was made without record checksums: its "), std::string::npos)
        << first.output();
  }
  EXPECT_NE(first.output().find("records passed the check of its pages and were given checksums"), std::string::npos);
  const std::map<int, long> counts = zebtest::checkedItemCounts(first.output());
  EXPECT_EQ(counts.at(CMObjectType::kInstalledApplication), 2) << first.output();

  HostProcess second({"check"}, data, kWithPlugins);
  ASSERT_EQ(second.wait(), 0) << second.errors();
  EXPECT_EQ(second.output().find("without record checksums"), std::string::npos) << second.output();
  EXPECT_EQ(zebtest::checkedItemCounts(second.output()), counts);

  std::string bytes = readFile(fs::path(data) / "RZEBAPLD");
  const std::vector<std::size_t> copies = recordCopies(bytes, "<100;0;1;SA;>");
  ASSERT_FALSE(copies.empty());
  for (const std::size_t record : copies) bytes[record + CMDataFileRecord::kTextOffset + 2] ^= 0x01;
  writeFile(fs::path(data) / "RZEBAPLD", bytes);
  HostProcess refused({"check"}, data, kWithPlugins);
  EXPECT_NE(refused.wait(), 0);
  EXPECT_NE((refused.output() + refused.errors()).find("RZEBAPLD (the data file) holds a damaged record"),
            std::string::npos)
      << refused.output() << refused.errors();
}

// An export file cut inside its last record is refused whole, by `zebhost import` and by
// the automatic import of a start: nothing of it is imported.
TEST(StoreDamageHost, AnImportFileCutInsideItsLastRecordIsRefused) {
  const std::string dir = zebtest::makeScratchDir("store-cut-import");
  const std::string text = readFile(std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi");
  // Cut inside the last line, after one of its attributes' '>'.
  const std::size_t cutAt = text.rfind("><201;0;1;") + 1;
  ASSERT_NE(cutAt, std::string::npos + 1);
  const std::string cut = text.substr(0, cutAt);

  const std::string data = dir + "/data";
  std::filesystem::create_directories(data);
  HostProcess fresh({"check"}, data, kWithPlugins);
  ASSERT_EQ(fresh.wait(), 0) << fresh.errors();
  const std::map<int, long> counts = zebtest::checkedItemCounts(fresh.output());
  writeFile(dir + "/CFGQJCUT.cdi", cut);
  HostProcess importer({"import", dir + "/CFGQJCUT.cdi"}, data, kWithPlugins);
  EXPECT_EQ(importer.wait(), 1) << importer.output();
  EXPECT_NE(importer.errors().find("not an export file"), std::string::npos) << importer.errors();
  HostProcess after({"check"}, data, kWithPlugins);
  ASSERT_EQ(after.wait(), 0) << after.errors();
  EXPECT_EQ(zebtest::checkedItemCounts(after.output()), counts);

  writeFile(data + "/import/CFGQJCUT.cdi", cut);
  HostProcess run({"run"}, data);
  EXPECT_EQ(run.wait(), 1) << run.output() << run.errors();
  EXPECT_NE(run.output().find("ZEBCM102E Auto Import of file CFGQJCUT refused"), std::string::npos) << run.output();
  EXPECT_EQ(run.output().find("ZEBCM042I"), std::string::npos) << run.output();
  HostProcess last({"check"}, data, kWithPlugins);
  ASSERT_EQ(last.wait(), 0) << last.errors();
  EXPECT_EQ(zebtest::checkedItemCounts(last.output()), counts);
}

// A backup damaged after it was written is refused by `restore` before anything is
// written; a backup without its checksum file (made before backups had one) is restored
// with a warning that says so.
TEST(StoreDamageHost, RestoreRefusesADamagedBackupAndWarnsOfOneWithoutChecksum) {
  const std::string dir = zebtest::makeScratchDir("store-restore");
  const std::string data = exampleStore(dir);
  HostProcess backup({"backup", "full.bak"}, data, kWithPlugins);
  ASSERT_EQ(backup.wait(), 0) << backup.errors();
  const std::string whole = readFile(fs::path(data) / "backup" / "full.bak");
  const std::string checksum = readFile(fs::path(data) / "backup" / "full.bak.crc");
  ASSERT_FALSE(checksum.empty());

  const std::size_t name = whole.find("EXAMPLE.SYSTEMS");
  const std::size_t time = whole.find("2026");
  const std::size_t closing = whole.find(";>", name) + 1;
  ASSERT_NE(name, std::string::npos);
  ASSERT_NE(time, std::string::npos);
  struct Case {
    const char* name;
    std::size_t at;
    char now;
  };
  const Case cases[] = {
      {"a letter", name + 2, 'Q'},
      {"a digit of the time", time + 3, '9'},
      {"a lost '>'", closing, ' '},
      {"a byte 0xFF", name + 4, '\xFF'},
  };
  int copy = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir + "/restore" + std::to_string(copy++);
    std::string damaged = whole;
    damaged[c.at] = c.now;
    writeFile(fs::path(target) / "backup" / "full.bak", damaged);
    writeFile(fs::path(target) / "backup" / "full.bak.crc", checksum);
    HostProcess restore({"restore", "full.bak"}, target, kWithPlugins);
    EXPECT_EQ(restore.wait(), 1) << restore.output();
    EXPECT_NE(restore.errors().find("does not match its checksum file full.bak.crc"), std::string::npos)
        << restore.errors();
    EXPECT_NE(restore.errors().find("nothing was written"), std::string::npos) << restore.errors();
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      const std::string file = fs::relative(entry.path(), target).string();
      // The lock of the data directory, which every command takes, is no store file.
      if (entry.is_regular_file() && file != "zebhost.lock") files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"backup/full.bak", "backup/full.bak.crc"}));
  }

  const std::string old = dir + "/old";
  writeFile(fs::path(old) / "backup" / "full.bak", whole);
  HostProcess restore({"restore", "full.bak"}, old, kWithPlugins);
  EXPECT_EQ(restore.wait(), 0) << restore.output() << restore.errors();
  EXPECT_NE(restore.errors().find("restore full.bak: warning: the backup " + old +
                                  "/backup/full.bak has no checksum file full.bak.crc (it was made before backups had "
                                  "one)"),
            std::string::npos)
      << restore.errors();
  EXPECT_EQ(exportOf(old), exportOf(data));
}

// A thread limit below what the manager needs would hang the command for ever: it is
// refused on standard error and the command runs with the default.
TEST(StoreDamageHost, AThreadLimitTooSmallForTheManagerIsRefused) {
  const std::string data = zebtest::makeScratchDir("store-threads") + "/data";
  std::filesystem::create_directories(data);
  for (const char* value : {"1", "3", "4"}) {
    SCOPED_TRACE(value);
    HostProcess check({"check"}, data, {{"ZEB_MAX_THREADS", value}});
    ASSERT_EQ(check.wait(), 0) << check.output() << check.errors();
    EXPECT_NE(check.errors().find(std::string("setting ZEB_MAX_THREADS=") + value +
                                  " refused: below the 5 threads the configuration manager needs; using 512"),
              std::string::npos)
        << check.errors();
    EXPECT_NE(check.output().find("items"), std::string::npos) << check.output();
  }
}

}  // namespace store_damage_host_test
