// The framework's own example configuration, which the store, import and host tests
// import (tests/data/CFGQJEXAMPLE.cdi): the committed export file must be exactly what our
// own classes and our own export write, and must read back through our import image for
// image. It holds no application's items (the queue-manager example is
// examples/VZEQJEXAMPLE.cdi, made by queue_manager_example_test.cpp).
//
// The file is made here: a real configuration in a scratch data directory, the example
// items created through it (with the clock pinned, so the file does not change from run
// to run), exported with the file export. When the example is changed on purpose, copy
// the file the failing test names over tests/data/CFGQJEXAMPLE.cdi.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "database/export.h"
#include "database/import.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/example_items.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"

namespace example_configuration_test {

constexpr const char* kExampleName = "CFGQJEXAMPLE";
const std::filesystem::path kCommitted = std::filesystem::path(ZEB_SOURCE_DIR) / "tests" / "data" / "CFGQJEXAMPLE.cdi";

// 1 June 2026 12:00 UTC: every time stamp of the example.
CMTime exampleClock() {
  using namespace std::chrono;
  return CMTime(year_month_day(year(2026), June, day(1)), 12, 0, 0, CMTime::Zone::kUtc);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The framework builds no managed systems, resources nor resource prototypes itself
// (an application does); the example makes them with the object model's own classes.
CMConfiguration::Options exampleClasses() {
  CMConfiguration::Options options;
  options.itemMaker = &zebtest::makeExampleItem;
  return options;
}

// Creates, names (when a name is given) and stores one item; fails the test when the
// configuration refuses it.
CMConfigItem* make(CMConfiguration& configuration, CMConfigItem* parent, int type, const char* name,
                   const std::string& attributes = "", const CMConfigItem* basedOn = nullptr) {
  SCOPED_TRACE(testing::Message() << "type " << type << " " << (name != nullptr ? name : ""));
  CMConfigItem* item =
      configuration.items()
          .createNewItem(
              {.parent = parent, .type = CMObjectType(type), .attributeText = attributes.c_str(), .basedOn = basedOn})
          .item;
  EXPECT_NE(item, nullptr);
  if (item == nullptr) return nullptr;
  CMWorkUnitScope work(&configuration);
  if (name != nullptr) {
    EXPECT_EQ(item->rename(name), 1);
  }
  EXPECT_EQ(item->updateDataBase(0), 1);
  return item;
}

// The example: three managed systems with their queues, a resource prototype the queues
// are based on, a resource group prototype, a resource group on the first system, two
// global variables and a nightly scheduled update.
void buildExample(CMConfiguration& configuration) {
  const zebtest::ExamplePrototypeRoots roots = zebtest::startExample(configuration);
  CMConfigItem* resourceRoot = roots.resources;
  CMConfigItem* groupRoot = roots.groups;
  ASSERT_NE(resourceRoot, nullptr);
  ASSERT_NE(groupRoot, nullptr);
  CMConfigItem* queuePrototype =
      make(configuration, resourceRoot, CMObjectType::kResourceModel, "STANDARD.QUEUE", "<20;0;1;5000;>");
  make(configuration, groupRoot, CMObjectType::kResourceGroupModel, "STANDARD.GROUP", "<4;0;1;QUEUES;>");

  CMConfigItem* systems = make(configuration, nullptr, CMObjectType::kManagedSystemGroup, "EXAMPLE.SYSTEMS",
                               "<13;0;1;The systems of the example;>");
  ASSERT_NE(systems, nullptr);
  CMConfigItem* first = nullptr;
  for (const char* name : {"SYSTEM.ALPHA", "SYSTEM.BETA", "SYSTEM.GAMMA"}) {
    CMConfigItem* system = make(configuration, systems, CMObjectType::kManagedSystem, name,
                                std::string("<11;0;1;") + name + ".example.net;>");
    ASSERT_NE(system, nullptr);
    if (first == nullptr) first = system;
    for (const char* queue : {"ORDERS.IN", "ORDERS.OUT"}) {
      make(configuration, system, CMObjectType::kResource, queue, "", queuePrototype);
    }
  }
  CMConfigItem* group = make(configuration, first, CMObjectType::kResourceGroup, "ORDER.QUEUES");
  ASSERT_NE(group, nullptr);
  make(configuration, group, CMObjectType::kResource, "ORDERS.RETRY", "", queuePrototype);

  // A stored schedule, waiting to run (it has a status): it is loaded as it is.
  make(configuration, nullptr, CMObjectType::kScheduledUpdate, nullptr,
       "<59;0;1;4;><60;0;1;1;><69;0;1;1;><71;0;1;0;><201;0;1;NIGHTLY;>");
}

// Builds the example on a fresh configuration and exports it; answers the file written.
std::filesystem::path generateExample() {
  const std::string exportDir = zebtest::makeScratchDir("example-export");
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", exportDir);
  zebtest::ScopedTimeZone zone("UTC");
  const CMConfigItemAttributeSet::Clock previous = CMConfigItemAttributeSet::setClock(exampleClock);
  {
    zebtest::RealConfiguration real;
    real.start(exampleClasses());
    EXPECT_EQ(real->isConfigOK(), 1);
    buildExample(*real);
    CMSymParmSet globals;
    real->applications().getSymParms(globals, nullptr);
    CMFileExport out(real->store().getDataBase(), globals, (std::string(kExampleName) + ".cdi").c_str());
    EXPECT_EQ(out.exportFromConfiguration(), 0u);
  }
  CMConfigItemAttributeSet::setClock(previous);
  return std::filesystem::path(exportDir) / (std::string(kExampleName) + ".cdi");
}

// The images of an export file, unfolded by hand from its lines (CR LF ends).
std::vector<std::string> imagesOf(const std::string& text) {
  std::vector<std::string> images;
  std::string image;
  std::size_t at = text.find("\r\n");
  if (at == std::string::npos) return images;
  at += 2;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    image += line.substr(1);
    if (line[0] != 'C') images.push_back(std::exchange(image, std::string()));
    at = end + 2;
  }
  return images;
}

// Reads the records of a file the way the import reads them, without importing.
class FileReader : public CMFileImport {
 public:
  FileReader(const std::string& baseName, const std::string& directory)
      : CMFileImport(baseName.c_str(), directory.c_str()) {}
  unsigned readAll(std::vector<std::string>& images, std::vector<CMReturnedDataRecord>& records) {
    for (;;) {
      CMImportData image;
      const unsigned rc = getNextImportImage(image);
      if (rc == kNoMoreImages) return 0;
      if (rc != 0) return rc;
      images.emplace_back(image.c_str());
      records.push_back(image.getReturnedDataRecord());
    }
  }
};

TEST(ExampleConfiguration, CommittedFileIsWhatOurExportWrites) {
  const std::filesystem::path generated = generateExample();
  const std::string fresh = readFile(generated);
  ASSERT_FALSE(fresh.empty());
  // Two runs give the same bytes: nothing in the file depends on when it was made.
  EXPECT_EQ(readFile(generateExample()), fresh);
  EXPECT_EQ(readFile(kCommitted), fresh) << "the example changed: copy " << generated << " to " << kCommitted;
}

TEST(ExampleConfiguration, CommittedFileReadsBackImageForImage) {
  const std::string text = readFile(kCommitted);
  ASSERT_EQ(text.rfind("$EXPORT$\r\n", 0), 0u);
  const std::vector<std::string> expected = imagesOf(text);

  std::vector<std::string> images;
  std::vector<CMReturnedDataRecord> records;
  FileReader reader(kExampleName, kCommitted.parent_path().string() + "/");
  ASSERT_EQ(reader.readAll(images, records), 0u);
  EXPECT_EQ(images, expected);
  ASSERT_EQ(records.size(), expected.size());

  // The root first, with the example's global variables; every parent and prototype is
  // a record met earlier in the file.
  ASSERT_TRUE(records[0].getKey().getHandle().isNull());
  CMSymParmSet globals;
  globals = CMAttributeSet(records[0].getData().getAttributeString(), 1);
  std::map<std::string, std::string> values;
  for (CMSymParm* parm : globals) values[parm->getName()] = parm->getValue();
  EXPECT_EQ(values["EXAMPLE_SITE"], "LAB1");
  EXPECT_EQ(values["EXAMPLE_CONTACT"], "operations");
  EXPECT_EQ(values["PRODNAME"], "QJ");

  std::set<CMConfigHandle> seen{CMConfigHandle()};
  std::map<int, int> perType;
  std::set<std::string> names;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const CMReturnedDataRecord& record = records[i];
    SCOPED_TRACE(images[i]);
    EXPECT_TRUE(seen.count(record.getKey().getParentHandle())) << "parent after child";
    const CMConfigHandle& basedOn = record.getData().getBasedOnHandle();
    EXPECT_TRUE(basedOn.isNull() || seen.count(basedOn)) << "prototype after its user";
    EXPECT_TRUE(seen.insert(record.getKey().getHandle()).second) << "handle twice";
    ++perType[record.getData().getObjectType().getType()];
    const CMAttributeSet attributes(record.getData().getAttributeString(), 1);
    for (short key : {2, 3, 4, 5, 8}) {
      if (const CMAttribute* name = attributes.findAttrKey(CMAttributeKey(key, 0))) {
        std::string value;
        name->getValue(value, 0);
        names.insert(value);
      }
    }
  }
  const std::map<int, int> expectedTypes = {
      {CMObjectType::kManagedSystemGroup, 1},   {CMObjectType::kManagedSystem, 3},
      {CMObjectType::kResourceGroup, 1},
      {CMObjectType::kResource, 7},             {CMObjectType::kResourceGroupModel, 1},
      {CMObjectType::kResourceModel, 1},        {CMObjectType::kSystemModelRoot, 1},
      {CMObjectType::kGroupModelRoot, 1},       {CMObjectType::kResourceModelRoot, 1},
      {CMObjectType::kScheduledUpdate, 1},      {CMObjectType::kInstalledApplication, 1},
  };
  EXPECT_EQ(perType, expectedTypes);
  for (const char* name : {"EXAMPLE.SYSTEMS", "SYSTEM.ALPHA", "SYSTEM.BETA", "SYSTEM.GAMMA", "ORDERS.IN", "ORDERS.OUT", "ORDERS.RETRY",
                           "ORDER.QUEUES", "STANDARD.QUEUE", "STANDARD.GROUP"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
  // The automatic import takes the file by its name.
  const std::string fileName = kCommitted.filename().string();
  EXPECT_EQ(CMFileImport::isImportFile(fileName.c_str()), 1);
}

}  // namespace example_configuration_test
