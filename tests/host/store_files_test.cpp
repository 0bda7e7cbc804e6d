// The files of a stored configuration damaged one at a time under the real host program:
// `zebhost check` refuses a file it cannot use in words (which file, what is wrong, what
// to do) before anything is written, never dies of a signal, and rebuilds the alternate
// index, which holds nothing the data file does not.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "database/keyed_file.h"
#include "database/keyed_record_layout.h"
#include "database/name_service_record.h"
#include "tests/support/host_process.h"
#include "tests/support/scoped_setting.h"

namespace store_files_test {

namespace fs = std::filesystem;
using zebtest::HostProcess;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the data directory with its bytes; the lock files are left out: the host
// program's holds its process id, and LMDB's keep the table of readers of each open.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (!entry.is_regular_file() || name == "zebhost.lock" || name.ends_with("-lock")) continue;
    files[name] = readFile(entry.path());
  }
  return files;
}

// The items per object type that a `check` printed.
std::map<int, long> countsIn(const std::string& output) {
  std::map<int, long> counts;
  const std::regex line("object type (\\d+): (\\d+) items");
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
    counts[std::stoi((*it)[1])] = std::stol((*it)[2]);
  }
  return counts;
}

// Every record of a keyed file of the data directory, in key order.
std::vector<std::string> keyedRecords(const fs::path& dir, const char* name, zebhost::KeyedFileLayout layout) {
  zebtest::ScopedSetting dataDir("ZEB_DATA_DIR", dir.string());
  Trb9_Class file;
  file.setdbname(name);
  file.setFileLayout(layout, 0);
  std::vector<std::string> records;
  if (file.Open() == 0) return records;
  const std::vector<unsigned char> from(static_cast<std::size_t>(layout.keyLength), 0);
  zebhost::KeyedHandle cursor;
  if (file.OpenSecondaryCursor(&cursor, from.data(), layout.keyLength) == 0) {
    std::string record(static_cast<std::size_t>(layout.recordLength), '\0');
    int length = 0;
    while (file.BrowseWithSecondaryCursor(cursor, record.data(), layout.recordLength, &length) == 0) {
      records.push_back(record.substr(0, static_cast<std::size_t>(length)));
    }
    int reason = 0;
    file.CloseSecondaryCursor(cursor, &reason);
  }
  file.Close();
  return records;
}

const zebhost::KeyedFileLayout kIndexLayout{CMAlternateIndexRecord::kKeySize, CMAlternateIndexRecord::kSize,
                                            zebhost::KeyOrder::kBytes};

enum class Damage { kMissing, kEmpty, kHalf, kPage, kZeroPage, kHeader, kOtherStoreFile, kText };

const char* nameOf(Damage damage) {
  constexpr const char* kNames[] = {"missing", "empty", "truncated to half", "one page overwritten",
                                    "one page of zeros", "header overwritten", "another file of the store in its place",
                                    "a text file in its place"};
  return kNames[static_cast<int>(damage)];
}

std::string garbage(std::size_t length) {
  std::mt19937 random(67);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void overwrite(const fs::path& path, std::uint64_t offset, std::size_t length, bool zeros = false) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  const std::string bytes = zeros ? std::string(length, '\0') : garbage(length);
  file.write(bytes.data(), static_cast<std::streamsize>(length));
}

// A page the keyed file uses for certain: the root of the main tree as the newer of the
// two header pages records it (LMDB's layout: page header 16 bytes, then the meta).
std::uint64_t usedPageOffset(const fs::path& path) {
  const std::string bytes = readFile(path);
  std::uint32_t pageSize = 0;
  std::memcpy(&pageSize, bytes.data() + 16 + 24, 4);
  std::uint64_t best = 0, root = 0;
  for (std::uint64_t meta : {std::uint64_t{0}, std::uint64_t{pageSize}}) {
    std::uint64_t txn = 0, mainRoot = 0;
    std::memcpy(&txn, bytes.data() + meta + 16 + 128, 8);
    std::memcpy(&mainRoot, bytes.data() + meta + 16 + 24 + 48 + 40, 8);
    if (txn >= best) best = txn, root = mainRoot;
  }
  return root * pageSize;
}

void damage(const fs::path& dir, const std::string& file, Damage how) {
  const fs::path path = dir / file;
  const std::uint64_t size = fs::exists(path) ? fs::file_size(path) : 0;
  const bool keyed = file != "RZEBDLOG";
  switch (how) {
    case Damage::kMissing:
      fs::remove(path);
      break;
    case Damage::kEmpty:
      fs::resize_file(path, 0);
      break;
    case Damage::kHalf:
      fs::resize_file(path, size / 2);
      break;
    case Damage::kPage:
      if (keyed) {
        overwrite(path, usedPageOffset(path), 4096);
      } else {
        overwrite(path, size / 2, static_cast<std::size_t>(size - size / 2));
      }
      break;
    case Damage::kZeroPage:
      overwrite(path, keyed ? usedPageOffset(path) : size / 2, 4096, true);
      break;
    case Damage::kHeader:
      overwrite(path, 0, static_cast<std::size_t>(keyed ? 4096 : std::min<std::uint64_t>(size, 64)));
      break;
    case Damage::kOtherStoreFile:
      fs::copy_file(dir / (file == "RZEBAPLD" ? "RZEBAPLA" : "RZEBAPLD"), path, fs::copy_options::overwrite_existing);
      break;
    case Damage::kText:
      std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
      break;
  }
}

// What a row expects of the check: its exit status and a text of its output; with
// `unchanged` no file of the directory changed, otherwise the counts of the store stand.
struct Row {
  const char* file;
  Damage how;
  int exit;
  const char* message;
  bool unchanged;
  bool rebuildSetting = false;  // run with ZEB_REBUILD_ALT_INDEX=YES
};

constexpr const char* kDataFileRemedy = "To go on: restore the data file from a backup with `zebhost restore NAME`";
constexpr const char* kRebuilt = "rebuilt from the data file";
constexpr const char* kLogSetAside =
    "RZEBDLOG (the database log) holds a damaged record; no committed work unit was to be applied from it: it is set "
    "aside as RZEBDLOG.damaged; a new log is begun";

class StoreFiles : public ::testing::Test {
 protected:
  // One small store for the whole table: the example configuration imported into a new
  // data directory, and the counts its check gives.
  static void SetUpTestSuite() {
    root_ = new std::string(zebtest::makeScratchDir("store-files"));
    const std::string store = *root_ + "/store";
    std::filesystem::create_directories(store);
    HostProcess importer({"import", std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi"}, store);
    ASSERT_EQ(importer.wait(), 0) << importer.output() << importer.errors();
    HostProcess check({"check"}, store);
    ASSERT_EQ(check.wait(), 0) << check.errors();
    counts_ = new std::map<int, long>(countsIn(check.output()));
    ASSERT_GT(counts_->size(), 3u);
  }
  static void TearDownTestSuite() {
    delete root_;
    delete counts_;
  }

  // Runs `check` on a copy of `store` damaged as each row says, up to four at a time, and
  // holds each outcome against its row.
  static void runTable(const std::string& store, const std::vector<Row>& rows,
                       const std::map<int, long>& expectedCounts) {
    constexpr std::size_t kAtOnce = 4;
    for (std::size_t first = 0; first < rows.size(); first += kAtOnce) {
      struct Run {
        const Row* row;
        fs::path dir;
        std::map<std::string, std::string> before;
        std::unique_ptr<HostProcess> check;
      };
      std::vector<Run> runs;
      for (std::size_t i = first; i < rows.size() && i < first + kAtOnce; ++i) {
        Run run{&rows[i], fs::path(*root_) / ("row" + std::to_string(i)), {}, nullptr};
        fs::remove_all(run.dir);
        fs::copy(store, run.dir, fs::copy_options::recursive);
        damage(run.dir, rows[i].file, rows[i].how);
        run.before = contents(run.dir);
        std::vector<std::pair<std::string, std::string>> environment;
        if (rows[i].rebuildSetting) environment.emplace_back("ZEB_REBUILD_ALT_INDEX", "YES");
        run.check = std::make_unique<HostProcess>(std::vector<std::string>{"check"}, run.dir.string(), environment);
        runs.push_back(std::move(run));
      }
      for (Run& run : runs) {
        const Row& row = *run.row;
        SCOPED_TRACE(std::string(row.file) + " " + nameOf(row.how));
        const int status = run.check->wait();
        const std::string said = run.check->output() + run.check->errors();
        EXPECT_EQ(status, row.exit) << said;
        EXPECT_NE(said.find(row.message), std::string::npos) << said;
        if (row.unchanged) {
          EXPECT_TRUE(contents(run.dir) == run.before) << "a file of the data directory changed";
          EXPECT_EQ(said.find("ZEBCM009I"), std::string::npos) << said;
        } else {
          EXPECT_EQ(countsIn(run.check->output()), expectedCounts) << said;
        }
        if (std::string(row.file) == "RZEBAPLA") checkRebuiltIndex(store, run.dir, row.how);
      }
    }
  }

  // The rebuilt index holds what the index of the undamaged store held; a damaged one
  // was set aside, not deleted.
  static void checkRebuiltIndex(const std::string& store, const fs::path& dir, Damage how) {
    const std::vector<std::string> expected = keyedRecords(store, "RZEBAPLA", kIndexLayout);
    EXPECT_GT(expected.size(), 3u);
    EXPECT_EQ(keyedRecords(dir, "RZEBAPLA", kIndexLayout), expected);
    EXPECT_EQ(fs::exists(dir / "RZEBAPLA.damaged"), how != Damage::kMissing && how != Damage::kEmpty);
  }

  static std::string* root_;
  static std::map<int, long>* counts_;
};

std::string* StoreFiles::root_ = nullptr;
std::map<int, long>* StoreFiles::counts_ = nullptr;

// Each file of the store damaged each way: the data file and the name-service file are
// refused untouched; the alternate index is rebuilt; the log, which holds no unit to
// apply after an orderly end, is not needed: a missing or damaged one is said, a damaged
// one set aside, and the start goes on.
TEST_F(StoreFiles, EachFileDamagedEachWayIsRefusedOrRebuilt) {
  const std::vector<Row> rows = {
      {"RZEBAPLD", Damage::kMissing, 1, "RZEBAPLD (the data file) is missing while other files of the store are there",
       true},
      {"RZEBAPLD", Damage::kEmpty, 1, "RZEBAPLD (the data file) is empty while other files of the store are there",
       true},
      {"RZEBAPLD", Damage::kHalf, 1, "RZEBAPLD (the data file) is shorter than its header records", true},
      {"RZEBAPLD", Damage::kPage, 1, "RZEBAPLD (the data file) has a damaged page", true},
      {"RZEBAPLD", Damage::kZeroPage, 1, "RZEBAPLD (the data file) has a damaged page", true},
      {"RZEBAPLD", Damage::kHeader, 1, "RZEBAPLD (the data file) has no valid header", true},
      {"RZEBAPLD", Damage::kOtherStoreFile, 1, "RZEBAPLD (the data file) is a keyed file of another layout", true},
      {"RZEBAPLD", Damage::kText, 1, "RZEBAPLD (the data file) has no valid header", true},
      {"RZEBAPLD", Damage::kPage, 1, kDataFileRemedy, true},
      {"RZEBAPLA", Damage::kMissing, 0, "Alternate index RZEBAPLA is missing: it is rebuilt from the data file", false},
      {"RZEBAPLA", Damage::kEmpty, 0, "Alternate index RZEBAPLA is empty: it is rebuilt from the data file", false},
      {"RZEBAPLA", Damage::kHalf, 0, "Alternate index RZEBAPLA is shorter than its header records", false},
      {"RZEBAPLA", Damage::kPage, 0, "Alternate index RZEBAPLA has a damaged page: it is set aside as RZEBAPLA.damaged",
       false},
      {"RZEBAPLA", Damage::kPage, 0, "RZEBAPLA has a damaged page: it is set aside", false, true},
      {"RZEBAPLA", Damage::kZeroPage, 0, "RZEBAPLA has a damaged page: it is set aside", false},
      {"RZEBAPLA", Damage::kHeader, 0, kRebuilt, false},
      {"RZEBAPLA", Damage::kOtherStoreFile, 0, "RZEBAPLA is a keyed file of another layout", false},
      {"RZEBAPLA", Damage::kText, 0, kRebuilt, false},
      {"RZEBAPLN", Damage::kMissing, 0, "ZEBCM009I", false},
      {"RZEBAPLN", Damage::kEmpty, 0, "ZEBCM009I", false},
      {"RZEBAPLN", Damage::kHalf, 1, "RZEBAPLN (the name-service file) is shorter than its header records", true},
      {"RZEBAPLN", Damage::kPage, 1, "RZEBAPLN (the name-service file) has a damaged page", true},
      {"RZEBAPLN", Damage::kZeroPage, 1, "RZEBAPLN (the name-service file) has a damaged page", true},
      {"RZEBAPLN", Damage::kHeader, 1, "RZEBAPLN (the name-service file) has no valid header", true},
      {"RZEBAPLN", Damage::kOtherStoreFile, 1, "RZEBAPLN (the name-service file) is a keyed file of another layout",
       true},
      {"RZEBAPLN", Damage::kText, 1, "To go on: put back the file from a copy of the data directory", true},
      {"RZEBDLOG", Damage::kMissing, 0,
       "RZEBDLOG (the database log) is missing; no committed work unit was to be applied from it: a new log is begun",
       false},
      {"RZEBDLOG", Damage::kEmpty, 0, "ZEBCM009I", false},
      {"RZEBDLOG", Damage::kHalf, 0, kLogSetAside, false},
      {"RZEBDLOG", Damage::kPage, 0, kLogSetAside, false},
      {"RZEBDLOG", Damage::kZeroPage, 0, kLogSetAside, false},
      {"RZEBDLOG", Damage::kHeader, 0, "ZEBCM009I", false},
      {"RZEBDLOG", Damage::kOtherStoreFile, 0, kLogSetAside, false},
  };
  runTable(*root_ + "/store", rows, *counts_);
}

// A data directory without its data file starts a new store only on an explicit cold
// start; an existing data file, even damaged, is never replaced by one.
TEST_F(StoreFiles, OnlyAColdStartMakesANewDataFileBesideTheOtherFiles) {
  const fs::path missing = fs::path(*root_) / "cold-missing";
  fs::remove_all(missing);
  fs::copy(*root_ + "/store", missing, fs::copy_options::recursive);
  fs::remove(missing / "RZEBAPLD");
  HostProcess cold({"check"}, missing.string(), {{"ZEB_START", "COLD"}});
  EXPECT_EQ(cold.wait(), 0) << cold.errors();
  EXPECT_NE(cold.output().find("ZEB_START=COLD makes a new, empty data file"), std::string::npos) << cold.output();
  // The new store holds only what every new store holds, and its index names nothing else.
  const std::map<int, long> counts = countsIn(cold.output());
  EXPECT_EQ(counts.count(33), 0u) << cold.output();
  EXPECT_LT(keyedRecords(missing, "RZEBAPLA", kIndexLayout).size(),
            keyedRecords(*root_ + "/store", "RZEBAPLA", kIndexLayout).size());

  const fs::path damaged = fs::path(*root_) / "cold-damaged";
  fs::remove_all(damaged);
  fs::copy(*root_ + "/store", damaged, fs::copy_options::recursive);
  damage(damaged, "RZEBAPLD", Damage::kHalf);
  const std::map<std::string, std::string> before = contents(damaged);
  HostProcess refused({"check"}, damaged.string(), {{"ZEB_START", "COLD"}});
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.output().find("ZEB_START=COLD never replaces an existing data file"), std::string::npos)
      << refused.output();
  EXPECT_TRUE(contents(damaged) == before);
}

#if defined(ZEB_TEST_CRASHPOINTS)
// A store whose last unit was listed as committing when the process was killed needs
// the log: a log that lost the unit is refused, and the data stays as it was; with the
// log the unit completes, and the killed import, run again, imports nothing twice. (The
// kill points exist in debug builds only.)
TEST_F(StoreFiles, ALogThatLostAUnitStillToApplyIsRefused) {
  const std::string pending = *root_ + "/pending";
  fs::remove_all(pending);
  fs::create_directories(pending);
  HostProcess first({"check"}, pending);
  ASSERT_EQ(first.wait(), 0) << first.errors();
  HostProcess killed({"import", std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi"}, pending,
                     {{"ZEB_TEST_CRASHPOINT", "data-index:3"}});
  ASSERT_EQ(killed.wait(), 128 + SIGKILL) << killed.output() << killed.errors();

  const std::vector<Row> rows = {
      {"RZEBDLOG", Damage::kMissing, 1, "RZEBDLOG (the database log) cannot be read while 1 committed work unit", true},
      {"RZEBDLOG", Damage::kEmpty, 1, "RZEBDLOG (the database log) does not hold work unit", true},
      {"RZEBDLOG", Damage::kHalf, 1, "RZEBDLOG (the database log) holds a damaged record", true},
      {"RZEBDLOG", Damage::kOtherStoreFile, 1, "To go on: put back the log from a copy of the data directory", true},
  };
  runTable(pending, rows, *counts_);

  // With its log the store completes the unit: the file's items, and the mark of the
  // import that was killed before they were stored (object type 37).
  HostProcess recovered({"check"}, pending);
  EXPECT_EQ(recovered.wait(), 0) << recovered.errors();
  EXPECT_NE(recovered.output().find("ZEBCM068I Database work unit recovery completed"), std::string::npos)
      << recovered.output();
  std::map<int, long> withMark = *counts_;
  ++withMark[37];
  EXPECT_EQ(countsIn(recovered.output()), withMark);
  // The operator imports the file again: nothing is imported twice, and the mark goes.
  HostProcess again({"import", std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi"}, pending);
  EXPECT_EQ(again.wait(), 0) << again.errors();
  EXPECT_NE(again.output().find("nothing imported: an earlier import of this file was committed"), std::string::npos)
      << again.output();
  HostProcess after({"check"}, pending);
  EXPECT_EQ(after.wait(), 0) << after.errors();
  EXPECT_EQ(countsIn(after.output()), *counts_);
}
#endif

}  // namespace store_files_test
