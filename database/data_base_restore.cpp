/*
 * Turns the text of a backup into physical records, writes such records into a new keyed data
 * file, and examines, moves or removes the files of a store. The caller carries the records
 * between the two halves: readBackupFile checks the text against its checksum and gives it to
 * readBackup, and the vector filled there is what writeDataFile takes once the read has returned
 * true. The functions share no state but the data directory. A failed step returns false with its
 * reason in `why`, which is written without a null test, so callers must pass a string.
 */
#include "database/data_base_restore.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include "database/backup_checksum.h"
#include "database/data_base.h"
#include "database/keyed_file.h"
#include "database/keyed_record_layout.h"
#include "database/name_service.h"
#include "database/store_files.h"
#include "host/confined_file.h"
#include "host/data_directory.h"
#include "host/keyed_file_check.h"

namespace {

constexpr std::size_t kLineLength = CMDatabaseBackupRecord::kLineLength;
// The temporary name of the data file being written; a leading "." keeps it out of the
// store's own names.
constexpr const char* kTemporaryPrefix = ".restoring.";
using CMStoreFiles::kLockSuffix;

std::string lineNumber(std::size_t index) { return "line " + std::to_string(index + 1); }

// The chunk length the line gives: the characters of the data before the first zero.
std::size_t chunkLength(const CMDataFileRecord& record) {
  const auto* text = reinterpret_cast<const char*>(record.getText());
  // The bound matters: a full chunk has no zero within it, and the count then stops at kChunkSize.
  return ::strnlen(text, CMDataFileRecord::kChunkSize);
}

// Each item's chunks in one run, numbered from 0, every one full but the last.
bool checkChunks(const std::vector<CMDataBaseRestore::Record>& records, std::string* why) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CMDataFileRecord record(records[i].data());
    const bool continues = i > 0 && record.sameItem(CMDataFileRecord(records[i - 1].data()));
    // Sequences 0, 1 of one item must go on with 2; a record of another item must start at 0. With
    // item A's chunk 0, then item B's chunk 0, then A's chunk 1, the third record does not
    // continue its neighbour, so 0 is expected and 1 is refused.
    const std::int32_t expected = continues ? CMDataFileRecord(records[i - 1].data()).getSequence() + 1 : 0;
    if (record.getSequence() != expected) {
      *why = lineNumber(i) + " holds chunk " + std::to_string(record.getSequence()) + " of its item where chunk " +
             std::to_string(expected) + " belongs";
      return false;
    }
    const bool last = i + 1 == records.size() || !record.sameItem(CMDataFileRecord(records[i + 1].data()));
    const bool full = chunkLength(record) == CMDataFileRecord::kChunkSize;
    // Data that exactly fills a chunk must be followed by one more chunk with room left, even an
    // empty one. A full chunk at the end of a run therefore shows that the backup lost what came
    // after it.
    if (last && full) {
      *why = "the item of " + lineNumber(i) + " ends in a full chunk: its next chunk is missing";
      return false;
    }
    if (!last && !full) {
      *why = lineNumber(i) + " is not the last chunk of its item but is not full";
      return false;
    }
  }
  return true;
}

// Adds the records to the open file in one batch and syncs it; false with the reason.
bool addAll(Trb9_Class& file, CMDataBaseRestore::Record& buffer, const std::vector<CMDataBaseRestore::Record>& records,
            std::string* why) {
  // An early return below leaves the batch without its Commit. writeDataFile then deletes the
  // temporary file, so it does not matter how many records had been added.
  CMKeyedFileBatch batch(file);
  if (!batch.isOpen()) {
    *why = "the data file could not be written (status " + std::to_string(file.getStatus()) + ")";
    return false;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The file's key and record pointers both lead into this buffer, so the copy sets the key and
    // the data for AddRecord together. The bytes must be copied into this same buffer.
    buffer = records[i];
    if (!file.AddRecord()) {
      *why = lineNumber(i) + " of the backup could not be stored (status " + std::to_string(file.getStatus()) +
             (file.getStatus() == zebhost::kKeyedRefused ? ": its key is there already)" : ")");
      return false;
    }
  }
  // Sync runs only after a good Commit, and writeDataFile renames only after both, so the final
  // name is not given to data that is still unsynced.
  if (!batch.Commit() || !file.Sync()) {
    *why = "the data file could not be written (status " + std::to_string(file.getStatus()) + ")";
    return false;
  }
  return true;
}

void removeQuietly(const std::filesystem::path& path) {
  // With an error code the removal does not throw, and a file that is not there is no error.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::vector<std::string> CMDataBaseRestore::presentStoreFiles(const std::string& dataBaseName) {
  // A link or anything else at a store's name counts as well.
  return CMStoreFiles::present(CMStoreFiles::allNames(dataBaseName));
}

bool CMDataBaseRestore::readBackup(std::string_view text, std::vector<Record>& records, std::string* why) {
  records.clear();
  if (text.empty()) {
    *why = "the backup holds no records";
    return false;
  }
  constexpr std::size_t kStride = kLineLength + 1;
  for (std::size_t at = 0, index = 0; at < text.size(); at += kStride, ++index) {
    // The size is tested first, which keeps the index of the newline inside the text. The last
    // line needs its newline too: with a stride of 441, a text of 882 characters is two lines,
    // while 881 leaves 440 for the second and is refused.
    if (text.size() - at < kStride || text[at + kLineLength] != '\n') {
      *why = lineNumber(index) + " is not a whole line of " + std::to_string(kLineLength) +
             " characters (the backup is cut short or damaged)";
      return false;
    }
    const CMDatabaseBackupRecord line(text.data() + at);
    Record record{};
    line.buildDataBuffer(record.data());
    // A line the backup wrote builds again into its own characters; anything else (a
    // damaged number, handle or data field) does not.
    const CMDatabaseBackupRecord rebuilt(record.data());
    if (!rebuilt.fits() || std::memcmp(rebuilt.line(), line.line(), kLineLength) != 0) {
      *why = lineNumber(index) + " does not read back as a stored record";
      return false;
    }
    records.push_back(record);
  }
  // front() is valid here: the text was not empty, and each pass of the loop either stored a
  // record or returned.
  const CMDataFileRecord first(records.front().data());
  if (!first.getParentHandle().isNull() || !first.getHandle().isNull()) {
    *why = "the backup does not begin with the root record";
    return false;
  }
  return checkChunks(records, why);
}

bool CMDataBaseRestore::readBackupFile(const std::filesystem::path& file, std::vector<Record>& records,
                                       std::string* why, std::string* warning) {
  if (warning != nullptr) warning->clear();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  // A missing file passes this test and is reported by the failed open below; a directory or a
  // pipe is refused before it is opened.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    *why = "the backup " + file.string() + " is not a plain file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  const std::uintmax_t size = in ? std::filesystem::file_size(file, ec) : 0;
  if (!in || ec) {
    *why = "the backup " + file.string() + " cannot be opened";
    return false;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read must be caught here. If 882 bytes gave only 441, the text would be one whole
  // line, and the line checks alone could not tell.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    *why = "the backup " + file.string() + " cannot be read whole";
    return false;
  }
  // Damage inside a line that still reads back (a letter, a digit of a time) only the
  // checksum shows.
  std::string found;
  switch (CMBackupChecksum::check(file, text, &found)) {
    case CMBackupChecksum::Verdict::kMatches:
      break;
    case CMBackupChecksum::Verdict::kMissing:
      if (warning != nullptr) *warning = found;
      break;
    case CMBackupChecksum::Verdict::kDamaged:
    case CMBackupChecksum::Verdict::kMismatch:
      records.clear();
      *why = found;
      return false;
  }
  return readBackup(text, records, why);
}

bool CMDataBaseRestore::writeDataFile(const std::string& dataBaseName, const std::vector<Record>& records,
                                      std::string* why) {
  const std::string finalName = CMStoreFiles::keyedFileName(dataBaseName, CMStoreFiles::KeyedFile::kData);
  const std::string temporary = kTemporaryPrefix + finalName;
  const std::filesystem::path directory = zebhost::dataDirectory();
  // What a killed restore left goes first: the file is made anew.
  removeQuietly(directory / temporary);
  removeQuietly(directory / (temporary + kLockSuffix));
  bool written = false;
  {
    // The block ends the file object's life before its lock file is removed and the data file
    // renamed.
    Trb9_Class file;
    file.setdbname(temporary.c_str());
    file.setFileLayout({CMDataFileRecord::kKeySize, CMDataFileRecord::kSize, zebhost::KeyOrder::kDataKey}, 1);
    Record buffer{};
    // The key lies at the front of the record, so both pointers start at the same byte.
    file.keyBuffer = buffer.data();
    file.keyLength = CMDataFileRecord::kKeySize;
    file.recordBuffer = buffer.data();
    file.recordLength = CMDataFileRecord::kSize;
    if (!file.Open()) {
      *why = "the data file cannot be made in " + directory.string() + " (status " +
             std::to_string(file.getStatus()) + ")";
    } else {
      written = addAll(file, buffer, records, why);
      file.Close();
    }
  }
  removeQuietly(directory / (temporary + kLockSuffix));
  if (!written) {
    removeQuietly(directory / temporary);
    return false;
  }
  if (!zebhost::renameDurably(directory / temporary, directory / finalName)) {
    *why = "the data file could not be renamed into place in " + directory.string();
    removeQuietly(directory / finalName);
    return false;
  }
  return true;
}

void CMDataBaseRestore::removeStoreFiles(const std::string& dataBaseName) {
  const std::filesystem::path directory = zebhost::dataDirectory();
  // Goes through all the names and not just those present; a file that cannot be removed stays
  // without a word to the caller.
  for (const std::string& name : CMStoreFiles::allNames(dataBaseName)) removeQuietly(directory / name);
}

std::string CMDataBaseRestore::damageOf(const std::string& dataBaseName) {
  const std::vector<std::string> present = presentStoreFiles(dataBaseName);
  if (present.empty()) return std::string();
  const std::string dataFile = CMStoreFiles::keyedFileName(dataBaseName, CMStoreFiles::KeyedFile::kData);
  // Tested before the layout check so that a missing or empty file gets its own wording.
  if (CMStoreFiles::missingOrEmpty(dataFile)) {
    return dataFile + " (the data file) is " + (CMStoreFiles::present({dataFile}).empty() ? "missing" : "empty") +
           " while other files of the store are there";
  }
  std::string problem;
  // These are the three layout values writeDataFile creates the file with; a change to one place
  // must be made in the other.
  const zebhost::KeyedFileLayout layout{CMDataFileRecord::kKeySize, CMDataFileRecord::kSize,
                                        zebhost::KeyOrder::kDataKey};
  if (zebhost::checkKeyedFileBeforeMapping((zebhost::dataDirectory() / dataFile).string(), layout, true, &problem) !=
      0) {
    return dataFile + " (the data file) " + (problem.empty() ? std::string("is not whole") : problem);
  }
  return std::string();
}

bool CMDataBaseRestore::setAsideStoreFiles(const std::string& dataBaseName, const std::filesystem::path& folder,
                                           std::vector<std::string>* moved, std::string* why) {
  const std::filesystem::path directory = zebhost::dataDirectory();
  std::error_code error;
  // create_directory is also false, with no error set, when the folder exists. Insisting on a new
  // folder keeps the renames below from replacing files set aside earlier.
  if (!std::filesystem::create_directory(folder, error)) {
    *why = "cannot make the folder " + folder.string() + (error ? ": " + error.message() : ": it is there already");
    return false;
  }
  for (const std::string& name : presentStoreFiles(dataBaseName)) {
    std::filesystem::rename(directory / name, folder / name, error);
    if (error) {
      *why = "cannot move " + name + " into " + folder.string() + ": " + error.message();
      return false;
    }
    // Added only after the rename succeeded, so after a failure `moved` still tells what lies in
    // the folder. The list is not cleared first: names the caller had in it stay.
    moved->push_back(name);
  }
  return true;
}
