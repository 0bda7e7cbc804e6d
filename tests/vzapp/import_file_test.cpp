// The plug-in's first import file, vzapp/import/VORQJ001.cdi: the automatic import takes
// it by its name, and it holds the installed application of this very plug-in (its code,
// its version and the name of the built library), which the import makes and so
// registers.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "database/import.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/object_type.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_types.h"

#ifndef ZEB_QUILLET_LIBRARY
#error "the test target defines ZEB_QUILLET_LIBRARY"
#endif

namespace import_file_test {

const std::filesystem::path kFile = std::filesystem::path(ZEB_SOURCE_DIR) / "vzapp" / "import" / "VORQJ001.cdi";

// Reads the records of the file the way the import reads them, without importing.
class FileReader : public CMFileImport {
 public:
  FileReader() : CMFileImport(kFile.stem().c_str(), (kFile.parent_path().string() + "/").c_str()) {}
  unsigned readAll(std::vector<CMReturnedDataRecord>& records) {
    for (;;) {
      CMImportData image;
      const unsigned rc = getNextImportImage(image);
      if (rc == kNoMoreImages) return 0;
      if (rc != 0) return rc;
      records.push_back(image.getReturnedDataRecord());
    }
  }
};

TEST(PluginImportFile, HoldsTheInstalledApplicationOfThisPlugin) {
  // The name is fixed: a migrated database marks the file by it as imported.
  EXPECT_EQ(CMFileImport::isImportFile(kFile.filename().c_str()), 1);
  std::vector<CMReturnedDataRecord> records;
  FileReader reader;
  ASSERT_EQ(reader.readAll(records), 0u);
  ASSERT_EQ(records.size(), 1u);
  const CMReturnedDataRecord& record = records[0];
  EXPECT_FALSE(record.getKey().getHandle().isNull());
  EXPECT_TRUE(record.getKey().getParentHandle().isNull());
  EXPECT_TRUE(record.getData().getBasedOnHandle().isNull());
  EXPECT_EQ(record.getData().getObjectType().getType(), CMObjectType::kInstalledApplication);
  EXPECT_EQ(record.getData().getResourceType().getType(), 0);
  EXPECT_EQ(record.getData().getDeletedFlag(), 0);

  const CMAttributeSet attributes(record.getData().getAttributeString(), 1);
  EXPECT_EQ(attributes.getAttributeValue(CMAttributeKey(100, 0)), cmvz::kApplicationCode);
  EXPECT_EQ(attributes.getAttributeValue(CMAttributeKey(101, 0)), CMVZApplication::kVersion);
  // The library the framework looks for under this name is the one the build makes.
  std::string library = "lib";
  for (char c : attributes.getAttributeValue(CMAttributeKey(102, 0))) {
    library += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(library + ".so", std::filesystem::path(ZEB_QUILLET_LIBRARY).filename().string());
  EXPECT_EQ(attributes.getAttributeValue(CMAttributeKey(102, 0)), "QUILLET");
}

}  // namespace import_file_test
