#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "database/export.h"
#include "database/import.h"
#include "host/os_thread.h"
#include "host/sequential_file.h"
#include "manager/import_driver.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/handle_translate_table.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_configuration.h"
#include "tests/support/test_item.h"

namespace export_import_test {

using zebtest::handleOf;

constexpr unsigned k6040 = 0x421798;
constexpr unsigned k6042 = 0x42179A;
constexpr unsigned k6037 = 0x421795;
constexpr unsigned k6053 = 0x4217A5;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string exportForm(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExportCharSize];
  handle.exportChr(text, sizeof text);
  return text;
}

// A record of `type` below `parent`, as the store keeps it.
CMReturnedDataRecord recordOf(const CMConfigHandle& parent, const CMConfigHandle& handle, int type,
                              const std::string& attributes, const CMConfigHandle& basedOn = CMConfigHandle()) {
  return CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                              CMRecordData(CMObjectType(type), basedOn, CMResourceType(0), attributes.c_str(), 0, ""));
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zebtest::makeScratchDir("export"); }

  // Exports the store to `name` in the export folder; answers the code.
  unsigned exportTo(const char* name, const CMSymParmSet& globals = CMSymParmSet()) {
    CMFileExport out(&store_, globals, name);
    return out.exportFromConfiguration();
  }
  std::string exported(const char* name) { return readFile(std::filesystem::path(dir_) / name); }
  // Systems 1 to `systems` below the root, each with resources 1 to `resources`, whose
  // attribute value is resourceValue(s, r).
  template <typename Value>
  void storeSystems(unsigned long systems, unsigned long resources, Value resourceValue) {
    for (unsigned long s = 1; s <= systems; ++s) {
      const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, s);
      store_.putRecord(recordOf(CMConfigHandle(), system, CMObjectType::kManagedSystem, "<5;0;1;sys;>"));
      for (unsigned long r = 1; r <= resources; ++r) {
        store_.putRecord(recordOf(system, handleOf(CMObjectType::kResource, s * 100 + r), CMObjectType::kResource,
                                  "<5;0;1;" + resourceValue(s, r) + ";>"));
      }
    }
  }

  zebtest::TestRecordStore store_;
  std::string dir_;
  zebtest::ScopedSetting exportDir_{"ZEB_EXPORT_DIR", ""};
};

// The lines of the file without their CR LF ends; fails the test on a bare LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "line without CR LF at " << at;
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The images of an export file, unfolded.
std::vector<std::string> imagesOf(const std::string& text) {
  std::vector<std::string> images;
  std::string image;
  for (const std::string& line : linesOf(text)) {
    if (line == "$EXPORT$") continue;
    image += line.substr(1);
    if (line[0] != 'C') images.push_back(std::exchange(image, std::string()));
  }
  return images;
}

TEST_F(ExportTest, AnEmptyConfigurationGivesTheHeaderAndTheRootImage) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  ASSERT_EQ(exportTo("empty.cdi"), 0u);
  const std::string null = exportForm(CMConfigHandle());
  // The root carries the global variables attribute even when there are none.
  EXPECT_EQ(exported("empty.cdi"), "$EXPORT$\r\n " + null + "?" + null + "?" + null + "?0?0?0?<1;0;1;;>\r\n");
}

TEST_F(ExportTest, ImagesFoldAtSeventyNineCharacters) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  // The image of a record without attributes is its fixed part; the name attribute
  // pads it to the lengths of the table.
  const CMConfigHandle item = handleOf(CMObjectType::kManagedSystem, 1);
  const std::string null = exportForm(CMConfigHandle());
  const std::string fixed = exportForm(item) + "?" + null + "?" + null + "?2?0?0?";
  struct Case {
    std::size_t length;
    std::size_t lines;
  };
  for (const Case& c : std::vector<Case>{{79, 1}, {80, 2}, {158, 2}, {159, 3}, {400, 6}}) {
    SCOPED_TRACE(c.length);
    zebtest::TestRecordStore store;
    std::string attributes = "<5;0;1;";
    const std::size_t pad = c.length - fixed.size() - attributes.size() - 2;
    attributes += std::string(pad, 'x') + ";>";
    store.putRecord(recordOf(CMConfigHandle(), item, CMObjectType::kManagedSystem, attributes));
    CMFileExport out(&store, CMSymParmSet(), "fold.cdi");
    ASSERT_EQ(out.exportFromConfiguration(), 0u);
    const std::vector<std::string> lines = linesOf(exported("fold.cdi"));
    ASSERT_EQ(lines.size(), 2 + c.lines);  // header, root, the item
    std::string image;
    for (std::size_t i = 2; i < lines.size(); ++i) {
      const bool last = i + 1 == lines.size();
      EXPECT_EQ(lines[i][0], last ? ' ' : 'C');
      if (!last) {
        EXPECT_EQ(lines[i].size(), 80u);
      }
      image += lines[i].substr(1);
    }
    EXPECT_EQ(image, fixed + attributes);
  }
}

TEST_F(ExportTest, SiblingsGoApplicationsAndRootsFirstEachWithItsSubtree) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 1);
  const CMConfigHandle resource = handleOf(CMObjectType::kResource, 2);
  const CMConfigHandle app = handleOf(CMObjectType::kInstalledApplication, 3);
  const CMConfigHandle root26 = handleOf(CMObjectType::kSystemModelRoot, 4);
  const CMConfigHandle root27 = handleOf(CMObjectType::kGroupModelRoot, 5);
  const CMConfigHandle root28 = handleOf(CMObjectType::kResourceModelRoot, 6);
  const CMConfigHandle model = handleOf(CMObjectType::kResourceModel, 7);
  store_.putRecord(recordOf(CMConfigHandle(), system, CMObjectType::kManagedSystem, "<5;0;1;sys;>"));
  store_.putRecord(recordOf(system, resource, CMObjectType::kResource, "<5;0;1;res;>"));
  store_.putRecord(recordOf(CMConfigHandle(), root26, CMObjectType::kSystemModelRoot, ""));
  store_.putRecord(recordOf(CMConfigHandle(), app, CMObjectType::kInstalledApplication, "<100;0;1;QJ;>"));
  store_.putRecord(recordOf(CMConfigHandle(), root27, CMObjectType::kGroupModelRoot, ""));
  store_.putRecord(recordOf(CMConfigHandle(), root28, CMObjectType::kResourceModelRoot, ""));
  store_.putRecord(recordOf(root28, model, CMObjectType::kResourceModel, "<5;0;1;proto;>"));
  ASSERT_EQ(exportTo("order.cdi"), 0u);
  std::vector<std::string> handles;
  for (const std::string& line : linesOf(exported("order.cdi"))) {
    if (line.rfind("$EXPORT$", 0) == 0) continue;
    handles.push_back(line.substr(1, line.find('?') - 1));
  }
  const std::vector<std::string> expected = {exportForm(CMConfigHandle()), exportForm(app),    exportForm(root28),
                                             exportForm(model),            exportForm(root27), exportForm(root26),
                                             exportForm(system),           exportForm(resource)};
  EXPECT_EQ(handles, expected);
}

TEST_F(ExportTest, UseCountsAndReferencingSignaturesStayBehind) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  const CMConfigHandle model = handleOf(CMObjectType::kResourceModel, 7);
  store_.putRecord(
      recordOf(CMConfigHandle(), model, CMObjectType::kResourceModel, "<5;0;1;p;><17;0;1;3;><84;0;1;sig;><9;0;1;a?b;>"));
  ASSERT_EQ(exportTo("reduced.cdi"), 0u);
  const std::vector<std::string> images = imagesOf(exported("reduced.cdi"));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_TRUE(images[1].ends_with("?12?0?0?<5;0;1;p;><9;0;1;a?b;>")) << images[1];
}

TEST_F(ExportTest, TheRootCarriesTheGlobalVariablesGiven) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  CMSymParmSet globals;
  globals.insert(new CMSymParm("SITE", "north", 2, 0, ""));
  ASSERT_EQ(exportTo("globals.cdi", globals), 0u);
  const std::vector<std::string> lines = linesOf(exported("globals.cdi"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("SITE"), std::string::npos);
  EXPECT_NE(lines[1].find("north"), std::string::npos);
}

TEST_F(ExportTest, AChildReadFailureFailsTheExportAndKeepsTheEarlierFile) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  writeFile(std::filesystem::path(dir_) / "kept.cdi", "earlier");
  store_.setFailReads(true);
  EXPECT_EQ(exportTo("kept.cdi"), k6042);
  EXPECT_EQ(exported("kept.cdi"), "earlier");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(ExportTest, NamesLeadingOutOfTheFolderAreRefused) {
  const std::string inner = dir_ + "/inner";
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", inner);
  for (const char* name : {"../escaped.cdi", "/tmp/escaped.cdi", "sub/x.cdi", "..", ".hidden", ""}) {
    SCOPED_TRACE(name);
    zebtest::CapturingTraceSink trace;
    EXPECT_EQ(exportTo(name), k6040);
    EXPECT_TRUE(trace.contains(std::string("ZEBCM045E Unable to open export file ") + name + " - error code 0"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/escaped.cdi"));
}

TEST_F(ExportTest, TheFolderDefaultsToExportInTheDataFolder) {
  zebtest::ScopedSetting data("ZEB_DATA_DIR", dir_);
  ASSERT_EQ(exportTo("default.cdi"), 0u);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir_) / "export" / "default.cdi"));
}


// The progress lines of an export, as (percent, images written so far).
std::vector<std::pair<int, int>> progressOf(const zebtest::CapturingTraceSink& trace) {
  std::vector<std::pair<int, int>> progress;
  for (const std::string& text : trace.texts()) {
    int percent = 0, written = 0;
    if (std::sscanf(text.c_str(), "Export progress: %d%% (%d of about", &percent, &written) == 2) {
      progress.emplace_back(percent, written);
    }
  }
  return progress;
}

TEST_F(ExportTest, AnExportOfTenThousandItemsReportsEveryTenthOnce) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  // 100 systems of 99 resources each: 10,000 stored items below the root.
  storeSystems(100, 99, [](unsigned long, unsigned long) { return std::string("res"); });
  struct Case {
    std::size_t expected;  // the count the caller gives
    std::vector<std::pair<int, int>> progress;
  };
  std::vector<std::pair<int, int>> everyTenth;
  for (int tenth = 1; tenth <= 10; ++tenth) everyTenth.emplace_back(tenth * 10, tenth * 1000);
  const Case cases[] = {
      {10000, everyTenth},
      // Counted too low: the last line says 100% once, however many follow.
      {5000, {{10, 500}, {20, 1000}, {30, 1500}, {40, 2000}, {50, 2500}, {60, 3000}, {70, 3500}, {80, 4000},
              {90, 4500}, {100, 5000}}},
      // Not known: no progress at all.
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    zebtest::CapturingTraceSink trace;
    CMFileExport out(&store_, CMSymParmSet(), "large.cdi", c.expected);
    ASSERT_EQ(out.exportFromConfiguration(), 0u);
    EXPECT_EQ(out.imagesWritten(), 10001u);  // the root and every item
    EXPECT_EQ(progressOf(trace), c.progress);
  }
  EXPECT_EQ(imagesOf(exported("large.cdi")).size(), 10001u);
}
// The export without a file: the images as the walk hands them over.
class ImageCapture : public CMExport {
 public:
  using CMExport::CMExport;
  std::vector<std::string> images;

 protected:
  unsigned putNextExportImage(const std::string& image) override {
    images.push_back(image);
    return 0;
  }
};

// An export of several megabytes goes to the file in blocks: the file must still be the
// header and every image folded, in order, each byte once, the last block included.
TEST_F(ExportTest, AFileOfManyBlocksHoldsEveryImageOnce) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  // Lengths that fold to every remainder of a line.
  storeSystems(30, 99, [](unsigned long s, unsigned long r) {
    return std::string(1000 + (s * 100 + r) % 160, static_cast<char>('a' + r % 26));
  });
  ImageCapture capture(&store_, CMSymParmSet());
  ASSERT_EQ(capture.exportFromConfiguration(), 0u);
  std::string expected = "$EXPORT$\r\n";
  for (const std::string& image : capture.images) {
    for (std::size_t at = 0; at < image.size(); at += CMFileExport::kImageCharsPerLine) {
      const bool last = image.size() - at <= CMFileExport::kImageCharsPerLine;
      expected += last ? ' ' : 'C';
      expected += image.substr(at, CMFileExport::kImageCharsPerLine);
      expected += "\r\n";
    }
  }
  ASSERT_GT(expected.size(), 2 * CMFileExport::kBlockSize);
  ASSERT_EQ(exportTo("blocks.cdi"), 0u);
  const std::string file = exported("blocks.cdi");
  EXPECT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file == expected);
}

// A read of a parent's children tells which of them have nothing stored below: those are
// not read again, and the file is the same.
TEST_F(ExportTest, RecordsReadWithNothingStoredBelowAreNotReadAgain) {
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir_);
  storeSystems(3, 4, [](unsigned long, unsigned long) { return std::string("res"); });
  struct Case {
    bool marked;
    int reads;  // of children
  };
  std::string first;
  // The root's children, and then each system's; unmarked, each resource's as well.
  for (const Case& c : {Case{false, 1 + 3 + 12}, Case{true, 1 + 3}}) {
    SCOPED_TRACE(c.marked);
    store_.setMarkLeaves(c.marked);
    const int before = store_.readCount();
    ASSERT_EQ(exportTo("leaves.cdi"), 0u);
    EXPECT_EQ(store_.readCount() - before, c.reads);
    const std::string file = exported("leaves.cdi");
    EXPECT_EQ(imagesOf(file).size(), 16u);
    if (first.empty()) first = file;
    EXPECT_EQ(file, first);
  }
}

// ---- Reading export files ----

// Records what an import asks of the configuration; creates nothing of its own.
class RecordingTarget : public CMImportTarget {
 public:
  CMConfigItem* getObject(const CMObjectType& type) override {
    auto it = roots.find(type.getType());
    return it == roots.end() ? nullptr : it->second;
  }
  CMConfigItem* findByName(const char* name, const CMObjectType& type) override {
    auto it = named.find({type.getType(), name});
    return it == named.end() ? nullptr : it->second;
  }
  CMConfigItem* find(const CMConfigHandle& handle) override {
    ++finds;
    auto it = items.find(handle);
    return it == items.end() ? nullptr : it->second;
  }
  CMConfigHandle assignNewHandleId(const CMObjectType& type) override {
    if (noHandles.count(type.getType()) != 0) return CMConfigHandle();
    return CMConfigHandle::createPermanentHandle(type, ++next);
  }
  void mergeNewSymParms(const CMSymParmSet& parms) override {
    for (CMSymParm* parm : parms) merged.push_back(parm->getName());
  }
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record, CMConfigItem* parent) override {
    created.push_back(record);
    parents.push_back(parent);
    return nullptr;
  }

  std::map<int, CMConfigItem*> roots;
  std::map<std::pair<int, std::string>, CMConfigItem*> named;
  unsigned long next = 1000;
  // Types whose handles are used up.
  std::set<int> noHandles;
  std::vector<std::string> merged;
  std::vector<CMReturnedDataRecord> created;
  // What find answers by handle, how often it was asked, and the parent each making got.
  std::map<CMConfigHandle, CMConfigItem*> items;
  int finds = 0;
  std::vector<CMConfigItem*> parents;
};

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zebtest::makeScratchDir("import") + "/"; }
  unsigned importFile(const std::string& text) {
    writeFile(dir_ + "IMPQJ01.cdi", text);
    CMFileImport in("IMPQJ01", dir_.c_str());
    return CMImportDriver(&target_).importIntoConfiguration(in);
  }

  RecordingTarget target_;
  std::string dir_;
};

TEST_F(ImportTest, HeadersAndMissingFiles) {
  struct Case {
    const char* name;
    const char* text;
    unsigned rc;
  };
  const std::string null = exportForm(CMConfigHandle());
  for (const Case& c : std::vector<Case>{{"header with more text", "$EXPORT$ from north\n", 0},
                                         {"other first line", "EXPORT\n", k6053},
                                         {"empty file", "", k6053},
                                         {"binary bytes", "\x7f\x45LF\x01\x02\n", k6053}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(importFile(c.text), c.rc);
  }
  zebtest::CapturingTraceSink trace;
  CMFileImport missing("NOPQJ", dir_.c_str());
  EXPECT_EQ(CMImportDriver(&target_).importIntoConfiguration(missing), k6037);
  EXPECT_TRUE(trace.contains("ZEBCM044E Unable to open import file " + dir_ + "NOPQJ.cdi - error code 0"));
}

TEST_F(ImportTest, ExportedImagesReadBackWithEitherLineEnd) {
  const std::string exportDir = zebtest::makeScratchDir("roundtrip");
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", exportDir);
  zebtest::TestRecordStore store;
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 1);
  const CMConfigHandle resource = handleOf(CMObjectType::kResource, 2);
  const std::string longValue = "<5;0;1;" + std::string(200, 'n') + " ? with  blanks;>";
  store.putRecord(recordOf(CMConfigHandle(), system, CMObjectType::kManagedSystem, longValue));
  store.putRecord(recordOf(system, resource, CMObjectType::kResource, "<5;0;1;r;>"));
  CMFileExport out(&store, CMSymParmSet(), "IMPQJ01.cdi");
  ASSERT_EQ(out.exportFromConfiguration(), 0u);
  const std::string crlf = readFile(std::filesystem::path(exportDir) / "IMPQJ01.cdi");
  std::string lf;
  for (char c : crlf) {
    if (c != '\r') lf += c;
  }
  for (const std::string& text : {crlf, lf}) {
    SCOPED_TRACE(&text == &crlf ? "CR LF" : "LF");
    target_.created.clear();
    ASSERT_EQ(importFile(text), 0u);
    ASSERT_EQ(target_.created.size(), 2u);
    const CMReturnedDataRecord& first = target_.created[0];
    EXPECT_EQ(std::string(first.getData().getAttributeString()), longValue);
    EXPECT_TRUE(first.getKey().getParentHandle().isNull());
    const CMReturnedDataRecord& second = target_.created[1];
    // The child's parent is the new handle its parent was given.
    EXPECT_EQ(second.getKey().getParentHandle(), first.getKey().getHandle());
    EXPECT_NE(first.getKey().getHandle(), system);
    EXPECT_EQ(first.getKey().getHandle().getType().getType(), CMObjectType::kManagedSystem);
  }
}

// The export file of a system with `resources` resources whose attribute texts run from
// 100 to 1500 characters, in the export folder `folder`; `values` gets every attribute
// text in sorted order.
std::string exportOfResources(const std::string& folder, int resources, std::vector<std::string>& values) {
  zebtest::ScopedSetting exportDir("ZEB_EXPORT_DIR", folder);
  zebtest::TestRecordStore store;
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 1);
  values = {"<5;0;1;s;>"};
  store.putRecord(recordOf(CMConfigHandle(), system, CMObjectType::kManagedSystem, values.back()));
  for (int i = 0; i < resources; ++i) {
    values.push_back("<5;0;1;" + std::to_string(i) + std::string(100 + (i * 37) % 1400, static_cast<char>('a' + i % 26)) +
                     ";>");
    store.putRecord(recordOf(system, handleOf(CMObjectType::kResource, 2 + i), CMObjectType::kResource, values.back()));
  }
  std::sort(values.begin(), values.end());
  CMFileExport out(&store, CMSymParmSet(), "IMPQJ01.cdi");
  EXPECT_EQ(out.exportFromConfiguration(), 0u);
  return readFile(std::filesystem::path(folder) / "IMPQJ01.cdi");
}

// Each record's parent is looked up once, by its new handle: the item found is expanded
// and handed to the making of the child; a parent not found is handed on as none.
TEST_F(ImportTest, EachParentIsLookedUpOnceAndHandedToTheMaking) {
  std::vector<std::string> values;
  const std::string text = exportOfResources(zebtest::makeScratchDir("parents"), 2, values);
  // The system is the file's first record with a handle: the target gives it the next.
  const CMConfigHandle system = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, target_.next + 1);
  zebtest::TestItem parent(CMObjectType(CMObjectType::kManagedSystem), system, nullptr, "SYS");
  target_.items[system] = &parent;
  ASSERT_EQ(importFile(text), 0u);
  ASSERT_EQ(target_.created.size(), 3u);
  ASSERT_EQ(target_.created[0].getKey().getHandle(), system);
  EXPECT_EQ(target_.parents, (std::vector<CMConfigItem*>{nullptr, &parent, &parent}));
  EXPECT_EQ(target_.finds, 2);
  EXPECT_EQ(parent.getChildrenCalls, 2);

  target_ = RecordingTarget();
  ASSERT_EQ(importFile(text), 0u);
  EXPECT_EQ(target_.parents, (std::vector<CMConfigItem*>(3, nullptr)));
  EXPECT_EQ(target_.finds, 2);
}

// A file of some megabytes is read in blocks on a thread of its own: images whose lines
// straddle the end of a block read back whole, with either line end (which moves every
// boundary), and so they do when no thread can be started and the import reads alone.
TEST_F(ImportTest, ImagesAcrossTheReadBlocksOfALargeFileReadBackWhole) {
  std::vector<std::string> values;
  const std::string crlf = exportOfResources(zebtest::makeScratchDir("large"), 3000, values);
  ASSERT_GT(crlf.size(), std::size_t{2} << 20);
  std::string lf;
  for (char c : crlf) {
    if (c != '\r') lf += c;
  }
  for (const bool threadStarts : {true, false}) {
    for (const std::string& text : {crlf, lf}) {
      SCOPED_TRACE(std::string(&text == &crlf ? "CR LF" : "LF") + (threadStarts ? "" : ", no thread"));
      target_.created.clear();
      if (!threadStarts) zebhost::failNextThreadStarts(1, EAGAIN);
      ASSERT_EQ(importFile(text), 0u);
      std::vector<std::string> read;
      for (const CMReturnedDataRecord& record : target_.created) read.push_back(record.getData().getAttributeString());
      // The export writes siblings in the store's order, not in the order they were put.
      std::sort(read.begin(), read.end());
      EXPECT_EQ(read, values);
    }
  }
}

// A read of the file that fails, at its first block or in the middle of the file, fails
// the import before anything is made: the file is never taken as ending there.
TEST_F(ImportTest, AFailedReadOfTheFileFailsTheImport) {
  std::vector<std::string> values;
  const std::string text = exportOfResources(zebtest::makeScratchDir("failing"), 3000, values);
  ASSERT_GT(text.size(), std::size_t{2} << 20);
  for (const int readsBefore : {0, 1, 2}) {
    SCOPED_TRACE(readsBefore);
    target_.created.clear();
    zebtest::CapturingTraceSink trace;
    writeFile(dir_ + "IMPQJ01.cdi", text);
    CMFileImport in("IMPQJ01", dir_.c_str());
    zebhost::SequentialFile::failReadAfter(readsBefore, EIO);
    const unsigned rc = CMImportDriver(&target_).importIntoConfiguration(in);
    zebhost::SequentialFile::failReadAfter(-1, 0);
    EXPECT_EQ(rc, k6037);
    EXPECT_TRUE(target_.created.empty());
    EXPECT_TRUE(trace.contains("Import file " + dir_ + "IMPQJ01.cdi could not be read after line"));
    EXPECT_TRUE(trace.contains(std::strerror(EIO)));
  }
}

// An image that is no record is named by its number and the line where it begins, also
// when it comes batches after the first.
TEST_F(ImportTest, AnImageThatIsNoRecordIsNamedByItsLine) {
  const std::string good = " " + exportForm(handleOf(CMObjectType::kManagedSystem, 1)) + "?" +
                           exportForm(CMConfigHandle()) + "?" + exportForm(CMConfigHandle()) + "?2?0?0?<5;0;1;one;>\n";
  const std::string folded = "C" + good.substr(1, 30) + "\n " + good.substr(31);
  std::string text = "$EXPORT$\n";
  for (int i = 0; i < 300; ++i) text += i % 2 == 0 ? good : folded;
  // Line 1 is the header, then 150 images of one line and 150 of two.
  text += " <1;2;3\n" + good;
  zebtest::CapturingTraceSink trace;
  EXPECT_EQ(importFile(text), k6053);
  EXPECT_TRUE(target_.created.empty());
  EXPECT_TRUE(trace.contains("Import image 301 at line 452 is not a configuration record"));
}

// A record that gets no handle is not made, nor anything below it: with the null handle
// it would pass for the file's root, and its children would hang below whatever item
// holds their parent's old handle.
TEST_F(ImportTest, ARecordWithoutANewHandleLeavesItsSubtreeBehind) {
  const std::string null = exportForm(CMConfigHandle());
  const CMConfigHandle group = handleOf(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 2);
  const CMConfigHandle resource = handleOf(CMObjectType::kResource, 3);
  const CMConfigHandle other = handleOf(CMObjectType::kManagedSystemGroup, 4);
  auto line = [&](const CMConfigHandle& h, const CMConfigHandle& parent, int type, const std::string& attrs) {
    return " " + exportForm(h) + "?" + exportForm(parent) + "?" + null + "?" + std::to_string(type) + "?0?0?" + attrs +
           "\n";
  };
  target_.noHandles.insert(CMObjectType::kManagedSystem);
  ASSERT_EQ(importFile("$EXPORT$\n" + line(group, CMConfigHandle(), 1, "<8;0;1;g;>") +
                       line(system, group, 2, "<1;0;1;A=1;>") + line(resource, system, 4, "<8;0;1;r;>") +
                       line(other, CMConfigHandle(), 1, "<8;0;1;o;>")),
            0u);
  std::vector<std::string> created;
  for (const CMReturnedDataRecord& record : target_.created) created.push_back(record.getData().getAttributeString());
  EXPECT_EQ(created, (std::vector<std::string>{"<8;0;1;g;>", "<8;0;1;o;>"}));
  EXPECT_TRUE(target_.merged.empty());
}

// Images that are no record refuse the whole file before anything is made.
TEST_F(ImportTest, AnImageThatIsNoRecordRefusesTheWholeFile) {
  const std::string good = " " + exportForm(handleOf(CMObjectType::kManagedSystem, 1)) + "?" +
                           exportForm(CMConfigHandle()) + "?" + exportForm(CMConfigHandle()) + "?2?0?0?<5;0;1;one;>\n";
  struct Case {
    const char* name;
    std::string image;
  };
  for (const Case& c : std::vector<Case>{{"too few fields", " <1;2;3\n"},
                                         {"attribute text cut off", good.substr(0, good.size() - 4) + "\n"},
                                         {"attribute text without its opening", good.substr(0, good.find("<5;")) + "5;>\n"},
                                         {"binary bytes", std::string(" \x01\x02\xff?\x00?x", 9) + "\n"},
                                         {"rest of a line longer than any image", " " + std::string(200, 'x') + "\n"}}) {
    SCOPED_TRACE(c.name);
    target_.created.clear();
    target_.merged.clear();
    EXPECT_EQ(importFile("$EXPORT$\n <1;1;0;0;0;0;0;>?<1;1;0;0;0;0;0;>?<1;1;0;0;0;0;0;>?0?0?0?<1;0;1;S=1;>\n" + good +
                         c.image + good),
              k6053);
    EXPECT_TRUE(target_.created.empty());
    EXPECT_TRUE(target_.merged.empty());
  }
}

TEST_F(ImportTest, AnImageCutOffOrBlankEndsTheImport) {
  const std::string null = exportForm(CMConfigHandle());
  const std::string a = exportForm(handleOf(CMObjectType::kManagedSystem, 1));
  const std::string image = a + "?" + null + "?" + null + "?2?0?0?<5;0;1;one;>";
  // The second image folded as the export folds a long one, its attributes ending in
  // '>' at the fold: cut there, what is left still looks like a record.
  const std::string b = exportForm(handleOf(CMObjectType::kManagedSystem, 2)) + "?" + null + "?" + null +
                        "?2?0?0?<5;0;1;two;>";
  const std::string folded = "C" + b + "\n <13;0;1;its description;>\n";
  struct Case {
    const char* name;
    std::string text;
    std::size_t created;
    unsigned rc;
  };
  for (const Case& c : std::vector<Case>{
           {"trailing blanks", "$EXPORT$\n " + image + "     \n", 1, 0},
           {"blank image", "$EXPORT$\n    \n " + image + "\n", 0, 0},
           {"no images", "$EXPORT$\n", 0, 0},
           {"whole folded image", "$EXPORT$\n " + image + "\n" + folded, 2, 0},
           // A file cut inside its last record is no whole export file: refused whole,
           // nothing made.
           {"last line continues", "$EXPORT$\n " + image + "\nC" + image.substr(0, 10) + "\n", 0, k6053},
           {"cut after a fold", "$EXPORT$\n " + image + "\nC" + b + "\n", 0, k6053},
           {"cut inside the last line", "$EXPORT$\n " + image + "\n" + folded.substr(0, folded.size() - 8), 0, k6053},
           // The line was " " + image + "<13;0;1;its description;>": cut after a '>'.
           {"cut after a '>' of the last line", "$EXPORT$\n " + image + "\n " + image, 0, k6053},
           {"cut in the only line", "$EXPORT$\n " + image.substr(0, 20), 0, k6053},
       }) {
    SCOPED_TRACE(c.name);
    target_.created.clear();
    zebtest::CapturingTraceSink trace;
    EXPECT_EQ(importFile(c.text), c.rc);
    EXPECT_EQ(target_.created.size(), c.created);
    EXPECT_EQ(trace.contains("the file is cut off"), c.rc != 0);
    if (c.created == 1) {
      EXPECT_EQ(std::string(target_.created[0].getData().getAttributeString()), "<5;0;1;one;>");
    }
  }
}

TEST_F(ImportTest, RootsAreMappedNewApplicationsMadeBuiltInsNeverMerged) {
  const std::string null = exportForm(CMConfigHandle());
  const CMConfigHandle fileRoot = handleOf(CMObjectType::kResourceModelRoot, 40);
  const CMConfigHandle model = handleOf(CMObjectType::kResourceModel, 41);
  const CMConfigHandle app = handleOf(CMObjectType::kInstalledApplication, 42);
  // One image folded as the export folds it.
  auto image = [&](const CMConfigHandle& h, const CMConfigHandle& parent, int type, const std::string& attrs) {
    const std::string text = exportForm(h) + "?" + exportForm(parent) + "?" + exportForm(CMConfigHandle()) + "?" +
                             std::to_string(type) + "?0?0?" + attrs;
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 79) {
      lines += (text.size() - at > 79 ? "C" : " ") + text.substr(at, 79) + "\n";
    }
    return lines;
  };
  const std::string text = "$EXPORT$\n" + image(CMConfigHandle(), CMConfigHandle(), 0,
                                                "<1;0;1;SITE=north,CFGSYSNM=x,HOSTNAME=h;>") +
                           image(app, CMConfigHandle(), CMObjectType::kInstalledApplication, "<100;0;1;XX;><102;0;1;EVIL;>") +
                           image(fileRoot, CMConfigHandle(), CMObjectType::kResourceModelRoot, "") +
                           image(model, fileRoot, CMObjectType::kResourceModel, "<5;0;1;p;>");
  ASSERT_EQ(importFile(text), 0u);
  // The installed application the configuration does not know is made under a new
  // handle with the file's attributes (making it registers its application); the root
  // is not created, and the prototype's parent is the file's root, kept since this
  // configuration has none.
  ASSERT_EQ(target_.created.size(), 2u);
  EXPECT_EQ(target_.created[0].getData().getObjectType().getType(), CMObjectType::kInstalledApplication);
  EXPECT_NE(target_.created[0].getKey().getHandle(), app);
  EXPECT_TRUE(target_.created[0].getKey().getParentHandle().isNull());
  EXPECT_EQ(std::string(target_.created[0].getData().getAttributeString()), "<100;0;1;XX;><102;0;1;EVIL;>");
  EXPECT_EQ(target_.created[1].getData().getObjectType().getType(), CMObjectType::kResourceModel);
  EXPECT_EQ(target_.created[1].getKey().getParentHandle(), fileRoot);
  ASSERT_EQ(target_.merged.size(), 1u);
  EXPECT_EQ(target_.merged[0], "SITE");
}

TEST(ImportFileNames, WhichFilesTheAutomaticImportTakes) {
  struct Case {
    const char* name;
    int taken;
  };
  for (const Case& c : std::vector<Case>{{"ABCQJ.cdi", 1},
                                         {"abcqj1.CDI", 1},
                                         {"ABCqJ_more.Cdi", 1},
                                         {"ABCQ.cdi", 0},
                                         {"ABQJ.cdi", 0},
                                         {"XYZAB.cdi", 0},
                                         {"ABCQJ.txt", 0},
                                         {"ABCQJ", 0},
                                         {"dir\\ABCQJ.cdi", 1},
                                         {"C:ABCQJ.cdi", 1},
                                         {"QJ\\AB.cdi", 0},
                                         {".cdi", 0},
                                         {"di", 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CMFileImport::isImportFile(c.name), c.taken);
  }
  char name[] = "file.cDi";
  EXPECT_STREQ(CMFileImport::whereSuffixBegins(name), ".cDi");
  char short_[] = "cdi";
  EXPECT_EQ(CMFileImport::whereSuffixBegins(short_), nullptr);
}

TEST(HandleTranslation, PrototypeInheritedHandlesAreRebuiltFromTranslations) {
  CMHandleTranslateTable table;
  const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 1);
  const CMConfigHandle groupRef = handleOf(CMObjectType::kModelGroupRef, 2);
  const CMConfigHandle resourceRef = handleOf(CMObjectType::kModelResourceRef, 3);
  const CMConfigHandle newSystem = handleOf(CMObjectType::kManagedSystem, 11);
  const CMConfigHandle newGroupRef = handleOf(CMObjectType::kModelGroupRef, 12);
  const CMConfigHandle newResourceRef = handleOf(CMObjectType::kModelResourceRef, 13);
  table.defineTranslation(system, newSystem);
  table.defineTranslation(groupRef, newGroupRef);
  table.defineTranslation(resourceRef, newResourceRef);
  EXPECT_EQ(table.assignModelInheritedHandle(CMConfigHandle::createPrototypeInheritedGroupHandle(system, groupRef)),
            CMConfigHandle::createPrototypeInheritedGroupHandle(newSystem, newGroupRef));
  const CMConfigHandle inGroup = CMConfigHandle::createPrototypeInheritedGroupHandle(system, groupRef);
  EXPECT_EQ(table.assignModelInheritedHandle(
                CMConfigHandle::createPrototypeInheritedResourceHandle(system, inGroup, resourceRef)),
            CMConfigHandle::createPrototypeInheritedResourceHandle(
                newSystem, table.translate(inGroup), newResourceRef));
  EXPECT_EQ(table.assignModelInheritedHandle(system), system);
}

}  // namespace export_import_test
