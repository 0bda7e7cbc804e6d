// docs/tables.md lists every table the front end serves exactly as the catalogue gives it:
// the list is generated from the catalogue, and this test fails when the two differ.
// ZEB_REWRITE_TABLE_DOCS=1 writes the list into the file again (the text around it stays).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "frontend/locator.h"
#include "frontend/table_list.h"
#include "frontend/table_purposes.h"
#include "host/sqlfront/catalog.h"

#ifndef ZEB_SOURCE_DIR
#error "the test target defines ZEB_SOURCE_DIR"
#endif

namespace table_docs_test {

namespace sqlfront = zebhost::sqlfront;

// Renders the table catalogue as Markdown and compares it with the marked block of the docs file;
// two further tests check the catalogue data itself. describe() writes one table's section,
// generatedList() joins the sections between the two markers, and the first test cuts the same
// span, markers included, out of the file. Both markers are found by exact text, so a change to
// their wording must also be made by hand in the docs, or the test stops before it can rewrite
// anything.
constexpr const char* kBegin =
    "<!-- The list below is generated from the front end's table catalogue by\n"
    "     tests/frontend/table_docs_test.cpp; ZEB_REWRITE_TABLE_DOCS=1 writes it again. -->\n";
constexpr const char* kEnd = "<!-- End of the generated table list. -->\n";

std::string typeOf(const sqlfront::CatalogColumn& column) {
  if (column.type == sqlfront::ColumnType::kInteger) return "integer";
  return "text, at most " + std::to_string(column.length);
}

// Missing data gets a placeholder instead of failing: a null purpose prints "(no purpose given)",
// and a table without a locator or without named parameters prints "none".
std::string describe(const sqlfront::CatalogTable& table) {
  std::ostringstream out;
  out << "\n### " << table.name << "\n\n";
  const char* purpose = zeb_TablePurpose(table.name.c_str());
  out << (purpose != nullptr ? purpose : "(no purpose given)") << "\n\n";
  std::string parameters;
  if (const ZebLocatorDescription* locator = zeb_FindLocator(table.name.c_str())) {
    for (const ZebNamedParameter& parameter : locator->parameters) {
      // A null name must be skipped, because building a string from a null pointer is undefined.
      if (parameter.name == nullptr) continue;
      // The separator goes before every name but the first, so A and B give "`A`, `B`".
      parameters += std::string(parameters.empty() ? "" : ", ") + "`" + parameter.name + "`";
    }
  }
  out << "Named parameters: " << (parameters.empty() ? "none" : parameters) << ".\n\n";
  out << "| # | column | type | in `WHERE` |\n|---|---|---|---|\n";
  int number = 0;
  for (const sqlfront::CatalogColumn& column : table.columns) {
    out << "| " << ++number << " | `" << column.name << "` | " << typeOf(column) << " | "
        << (column.index ? "yes" : "") << " |\n";
  }
  return out.str();
}

// Sections follow the order of zeb_TableClasses(), so reordering the tables there also makes the
// docs differ.
std::string generatedList() {
  std::string list = kBegin;
  for (const ZebTableClass& table : zeb_TableClasses()) list += describe(table.catalogue());
  return list + "\n" + kEnd;
}

// A file that cannot be opened yields an empty string, which the caller reports as a missing start
// marker.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TableDocsTest, TheTableListInTheDocsIsTheCatalogue) {
  const std::string path = std::string(ZEB_SOURCE_DIR) + "/docs/tables.md";
  const std::string text = readFile(path);
  const std::size_t begin = text.find(kBegin);
  const std::size_t end = text.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << path << " lacks the start of the generated list";
  ASSERT_NE(end, std::string::npos) << path << " lacks the end of the generated list";
  // The length computed next is unsigned and would be wrong if the end marker came first.
  ASSERT_LT(begin, end);
  // With begin 100, end 500 and the 42-character end marker, this takes 442 characters.
  const std::string current = text.substr(begin, end + std::strlen(kEnd) - begin);
  const std::string wanted = generatedList();
  const char* rewrite = std::getenv("ZEB_REWRITE_TABLE_DOCS");
  if (rewrite != nullptr && std::string(rewrite) == "1" && current != wanted) {
    // The whole file is already in `text`, so truncating it here does not lose the parts around
    // the list.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << text.substr(0, begin) << wanted << text.substr(end + std::strlen(kEnd));
    // `current` still holds the old list, so the comparison below would fail even after a rewrite.
    return;
  }
  EXPECT_EQ(current, wanted) << path << " differs from the catalogue: run this test with "
                             << "ZEB_REWRITE_TABLE_DOCS=1 to write the list again";
}

// Every table says in one line what it is for, and no two say the same.
TEST(TableDocsTest, EveryTableSaysWhatItIsFor) {
  std::set<std::string> purposes;
  for (const ZebTableClass& table : zeb_TableClasses()) {
    SCOPED_TRACE(table.directoryName);
    const char* purpose = zeb_TablePurpose(table.directoryName);
    // Stops the test here, since the string calls below need a non-null pointer.
    ASSERT_NE(purpose, nullptr);
    EXPECT_GT(std::strlen(purpose), 20u);
    EXPECT_EQ(std::strchr(purpose, '\n'), nullptr);
    EXPECT_TRUE(purposes.insert(purpose).second) << purpose;
  }
  // An unknown name must give null, which describe() tests for.
  EXPECT_EQ(zeb_TablePurpose("NOSUCH"), nullptr);
}

// The catalogue is what clients see: every output column of a table's binding has a
// name, no two the same, and every index column the table reads can be filtered on.
TEST(TableDocsTest, EveryTableNamesEachOfItsColumnsOnce) {
  // With no tables the loop would check nothing and the test would pass.
  ASSERT_FALSE(zeb_TableClasses().empty());
  for (const ZebTableClass& table : zeb_TableClasses()) {
    SCOPED_TRACE(table.directoryName);
    const sqlfront::CatalogTable catalogue = table.catalogue();
    const ZebTableBinding& binding = table.binding();
    EXPECT_EQ(catalogue.name, table.directoryName);
    // Only the counts are compared, not the names on each side.
    EXPECT_EQ(catalogue.columns.size(), binding.output.size());
    std::set<std::string> names;
    for (const sqlfront::CatalogColumn& column : catalogue.columns) {
      EXPECT_TRUE(names.insert(column.name).second) << column.name;
    }
    for (const ZebIndexColumn& index : binding.index) {
      const sqlfront::CatalogColumn* column = catalogue.column(index.name);
      ASSERT_NE(column, nullptr) << index.name;
      EXPECT_TRUE(column->index) << index.name;
    }
  }
}

}  // namespace table_docs_test
