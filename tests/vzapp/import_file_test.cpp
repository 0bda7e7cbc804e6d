// The plug-in's first import file, vzapp/import/VORQJ001.cdi: the automatic import takes
// it by its name, and it holds first the installed application of this very plug-in (its
// code, its version and the name of the built library), which the import makes and so
// registers, then the plug-in's default prototypes: the auto-connect resource-group
// prototypes with what a working connection needs, and the queue-manager prototype of
// the automatic definition.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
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
  // First, so that the plug-in is registered before its items are made.
  ASSERT_FALSE(records.empty());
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

// The handle as text, to key the file's items by.
std::string textOf(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize] = {};
  handle.getExternChar(text, sizeof text);
  return text;
}

TEST(PluginImportFile, HoldsTheDefaultPrototypesAfterTheApplication) {
  std::vector<CMReturnedDataRecord> records;
  FileReader reader;
  ASSERT_EQ(reader.readAll(records), 0u);
  ASSERT_FALSE(records.empty());
  constexpr int kApplication = cmvz::kApplicationId * 4096;

  struct Model {
    int objectType;
    int resourceType;
    int parentType;                       // the prototype root it lies below
    std::map<short, std::string> values;  // of the plug-in's attributes by number
  };
  const std::map<std::string, Model> expected = {
      {"$DefaultAutoConnectXmitQ",
       {CMObjectType::kResourceModel,
        kApplication + cmvz::kLocalQueue,
        CMObjectType::kResourceModelRoot,
        {{2016, "&VOR_TO_QMGRNAME"}, {12, "1"}}}},
      {"$DefaultAutoConnectSender",
       {CMObjectType::kResourceModel,
        kApplication + cmvz::kSenderChannel,
        CMObjectType::kResourceModelRoot,
        {{3501, "&VOR_FROM_QMGRNAME..TO.&VOR_TO_QMGRNAME"},
         {3505, "&VOR_TO_QMGRNAME"},
         {3506, "&VOR_TO_CONNAME"},
         {1501, "2"}}}},
      {"$DefaultAutoConnectReceiver",
       {CMObjectType::kResourceModel,
        kApplication + cmvz::kReceiverChannel,
        CMObjectType::kResourceModelRoot,
        {{3501, "&VOR_TO_QMGRNAME..TO.&VOR_FROM_QMGRNAME"}, {1501, "2"}}}},
      {"$DefaultAutoConnectPrototype",
       {CMObjectType::kResourceGroupModel, 0, CMObjectType::kGroupModelRoot, {}}},
      {"$DefaultAutoConnectPrototypeVZWindows",
       {CMObjectType::kResourceGroupModel, 0, CMObjectType::kGroupModelRoot, {}}},
      {"$DefaultAutoCreatePrototype",
       {CMObjectType::kManagedSystemModel, kApplication, CMObjectType::kSystemModelRoot, {}}},
  };

  // The prototypes by name, and the names by handle.
  std::map<std::string, std::string> names;
  std::set<std::string> seen;
  std::vector<const CMReturnedDataRecord*> references;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const CMReturnedDataRecord& record = records[i];
    const CMRecordData& data = record.getData();
    EXPECT_TRUE(seen.insert(textOf(record.getKey().getHandle())).second) << "handles differ";
    if (data.getObjectType().getType() == CMObjectType::kModelResourceRef) {
      references.push_back(&record);
      continue;
    }
    const CMAttributeSet attributes(data.getAttributeString(), 1);
    const std::string name = attributes.getAttributeValue(CMAttributeKey(5, 0));
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.contains(name));
    ASSERT_FALSE(names.contains(textOf(record.getKey().getHandle())));
    names[textOf(record.getKey().getHandle())] = name;
    const Model& model = expected.at(name);
    EXPECT_EQ(data.getObjectType().getType(), model.objectType);
    EXPECT_EQ(data.getResourceType().getType(), model.resourceType);
    EXPECT_EQ(record.getKey().getParentHandle().getType().getType(), model.parentType);
    EXPECT_TRUE(data.getBasedOnHandle().isNull());
    for (const auto& [number, value] : model.values) {
      SCOPED_TRACE(number);
      EXPECT_EQ(attributes.getAttributeValue(CMAttributeKey(number, cmvz::kApplicationId)), value);
    }
  }
  EXPECT_EQ(names.size(), expected.size());

  // Each auto-connect prototype refers once to each of the three resource prototypes.
  std::map<std::string, std::multiset<std::string>> members;
  for (const CMReturnedDataRecord* reference : references) {
    const std::string group = names[textOf(reference->getKey().getParentHandle())];
    members[group].insert(names[textOf(reference->getData().getBasedOnHandle())]);
    EXPECT_EQ(reference->getData().getResourceType().getType(), kApplication);
  }
  const std::multiset<std::string> pair = {"$DefaultAutoConnectXmitQ", "$DefaultAutoConnectSender",
                                           "$DefaultAutoConnectReceiver"};
  EXPECT_EQ(members, (std::map<std::string, std::multiset<std::string>>{
                         {"$DefaultAutoConnectPrototype", pair},
                         {"$DefaultAutoConnectPrototypeVZWindows", pair}}));
}

}  // namespace import_file_test
