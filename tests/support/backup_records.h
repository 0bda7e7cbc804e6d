#pragma once
// The records a backup file holds and the records the keyed data file holds, read back
// as physical data-file records so that the tests can compare the two record for record.

#include <array>
#include <filesystem>
#include <vector>

#include "database/keyed_record_layout.h"

namespace zebtest {

using PhysicalRecord = std::array<unsigned char, CMDataFileRecord::kSize>;

// Each line of the backup file (441 bytes, the last a line feed) read back into the
// physical record it stands for; the file must be whole lines.
std::vector<PhysicalRecord> backupFileRecords(const std::filesystem::path& file);

// Every record of the data file "RZEBAPLD" of the current data folder in key order, the
// marker record included; the store must not be open meanwhile.
std::vector<PhysicalRecord> dataFileRecords();

}  // namespace zebtest
