#pragma once
// CMDataBaseRestore: the way back from a backup file (database/data_base_backup.h) to
// the keyed data file of a store. Every line is read back with
// CMDatabaseBackupRecord::buildDataBuffer into the physical record it stands for and
// checked before anything is written: the line must build again into exactly its own
// 440 characters, the backup must begin with the root record, and the chunks of each
// item must follow one another as the data file holds them (sequence 0, 1, ... in one
// run, every chunk full but the last). A backup cut at a line's end after a whole item
// cannot be told from a smaller one: the format has no trailer.
//
// The data file is made under a temporary name and renamed into place only when it is
// whole and synced, so a refused or failed restore leaves no data file behind. The
// other files of the store (alternate index, name service, database log) are made by
// the next start of the configuration, which builds the alternate index from the data
// file. Only the keyed store is restored, and only into a data directory that holds no
// file of a store. Plain functions over the data directory (setting ZEB_DATA_DIR);
// one restore at a time (the host program holds the data directory's lock).

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "database/data_base_backup.h"

class CMDataBaseRestore {
 public:
  using Record = std::array<unsigned char, CMDatabaseBackupRecord::kRecordLength>;

  // The files of the store named `dataBaseName` that the data directory holds: the keyed
  // files (data file, alternate index, the older layout's three files, the name
  // service; each with its lock file) and the database log.
  static std::vector<std::string> presentStoreFiles(const std::string& dataBaseName);

  // The physical records of a backup's text, checked as above; false with the reason in
  // `why` when the text is no whole backup.
  static bool readBackup(std::string_view text, std::vector<Record>& records, std::string* why);
  // The same for a file; false also when it cannot be read, and when it does not match
  // its checksum file (database/backup_checksum.h) or that file is damaged. A backup
  // without a checksum file (made before backups had one) is read with `warning` saying
  // so; `warning` is "" otherwise.
  static bool readBackupFile(const std::filesystem::path& file, std::vector<Record>& records, std::string* why,
                             std::string* warning = nullptr);

  // Writes the records into a new data file of `dataBaseName` in one batch, syncs it and
  // renames it into place; false with the reason, and no data file left, when any step
  // fails (also when two records have one key).
  static bool writeDataFile(const std::string& dataBaseName, const std::vector<Record>& records, std::string* why);

  // Removes every file presentStoreFiles names: a store that a restore made but that
  // did not start goes whole.
  static void removeStoreFiles(const std::string& dataBaseName);

  // What makes the store of the data directory unusable, in words naming the file: its
  // data file is missing or empty while other files of the store are there, or is no whole
  // keyed file. Empty when the data file is whole, or when no file of the store is there.
  static std::string damageOf(const std::string& dataBaseName);
  // Moves every file of the store that is there into the new folder `folder` of the data
  // directory (never deleting one); false with the reason when the folder cannot be made or
  // a file not moved (those moved stay in the folder). `moved` names the files moved.
  static bool setAsideStoreFiles(const std::string& dataBaseName, const std::filesystem::path& folder,
                                 std::vector<std::string>* moved, std::string* why);
};
