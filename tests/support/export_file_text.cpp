/*
 * Produces export-file text in two ways and reads it back. Single images are composed by hand from
 * handles and attributes and folded into marked lines, while a bulk file comes from running the
 * real export over a store filled with generated records. The reader reverses the folding, so
 * images can be compared without regard to line breaks.
 */
#include "tests/support/export_file_text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "database/export.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_configuration.h"

namespace zebtest {

std::string exportForm(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExportCharSize];
  handle.exportChr(text, sizeof text);
  return text;
}

std::string imageLine(const CMConfigHandle& handle, const CMConfigHandle& parent, int type,
                      const std::string& attributes, int resourceType, const CMConfigHandle& basedOn) {
  // The fields are joined by "?" in this order: item, parent, based-on item, object type, resource
  // type, a constant 0, attributes.
  const std::string text = exportForm(handle) + "?" + exportForm(parent) + "?" + exportForm(basedOn) + "?" +
                           std::to_string(type) + "?" + std::to_string(resourceType) + "?0?" + attributes;
  std::string lines;
  // With 79 characters a line, an image of 200 becomes pieces of 79, 79 and 42 marked "C", "C" and
  // " ". The comparison is strict, so an image of exactly 158 ends with a full line marked " " and
  // no empty line follows.
  for (std::size_t at = 0; at < text.size(); at += CMFileExport::kImageCharsPerLine) {
    lines += (text.size() - at > CMFileExport::kImageCharsPerLine ? "C" : " ") +
             text.substr(at, CMFileExport::kImageCharsPerLine) + "\n";
  }
  return lines;
}

std::string writeBulkExport(const std::string& folder, int count, const CMSymParmSet& variables) {
  // Must be in place before the export runs, and lasts until this function returns.
  ScopedSetting exportDir("ZEB_EXPORT_DIR", folder);
  TestRecordStore store;
  for (int i = 1; i <= count; ++i) {
    // Stored schedules (they have a status): an import takes them as they are, so two
    // imports made at different times store the same records.
    const std::string attributes =
        "<59;0;1;4;><60;0;1;0;><69;0;1;1;><71;0;1;0;><201;0;1;BULK" + std::to_string(i) + ";>";
    store.putRecord(CMReturnedDataRecord(
        CMDataBaseKey(CMConfigHandle(), handleOf(CMObjectType::kScheduledUpdate, i)),
        CMRecordData(CMObjectType(CMObjectType::kScheduledUpdate), CMConfigHandle(), CMResourceType(0),
                     attributes.c_str(), 0, "")));
  }
  CMFileExport file(&store, variables, "BULK.cdi");
  EXPECT_EQ(file.exportFromConfiguration(), 0u);
  return (std::filesystem::path(folder) / "BULK.cdi").string();
}

std::string exportImages(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string images;
  std::string line;
  // Reads the header line and drops it.
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An empty line has no first column, and substr(1) on it would throw.
    if (line.empty()) continue;
    images += line.substr(1);
    // Only the last piece of an image ends the output line: "Cab" followed by " cd" gives "abcd"
    // and one line feed.
    if (line[0] == ' ') images += '\n';
  }
  return images;
}

}  // namespace zebtest
