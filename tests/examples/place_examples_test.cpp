// scripts/place_examples.sh, which scripts/run.sh runs before the host program: the
// example and the queue-manager plug-in's import file (which installs its application)
// go into the import folder on the first start only, into the folders a settings file
// names, and never over a file the user put there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scoped_setting.h"

namespace place_examples_test {

namespace fs = std::filesystem;

const fs::path kSource(ZEB_SOURCE_DIR);
const fs::path kExample = kSource / "examples" / "VZEQJEXAMPLE.cdi";
const fs::path kPluginImport = kSource / "vzapp" / "import" / "VORQJ001.cdi";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What the script prints when it places both files into `imports`.
std::string placedBoth(const std::string& imports) {
  return "first start: VZEQJEXAMPLE.cdi placed in " + imports + "\nfirst start: VORQJ001.cdi placed in " + imports +
         "\n";
}

// Runs the script in `dir` with ZEB_DATA_DIR set to `dataDir` (none when empty) and the
// arguments given; answers what it printed, and fails the test on a non-zero status.
std::string place(const fs::path& dir, const std::string& dataDir, const std::string& args = "") {
  const fs::path out = dir / "place.out";
  std::string command = "cd '" + dir.string() + "' && env -u ZEB_IMPORT_DIR -u ZEB_DATA_DIR ";
  if (!dataDir.empty()) command += "ZEB_DATA_DIR='" + dataDir + "' ";
  command += "bash '" + (kSource / "scripts" / "place_examples.sh").string() + "' " + args + " >'" + out.string() +
             "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readFile(out);
  return readFile(out);
}

TEST(PlaceExamples, TheFirstStartOnlyGetsTheExample) {
  const fs::path dir = zebtest::makeScratchDir("place-first");
  const fs::path data = dir / "data";
  EXPECT_EQ(place(dir, data.string()), placedBoth((data / "import").string()));
  EXPECT_EQ(readFile(data / "import" / "VZEQJEXAMPLE.cdi"), readFile(kExample));
  EXPECT_EQ(readFile(data / "import" / "VORQJ001.cdi"), readFile(kPluginImport));

  // A later start finds the data folder and places nothing, also when the files are gone.
  fs::remove(data / "import" / "VZEQJEXAMPLE.cdi");
  fs::remove(data / "import" / "VORQJ001.cdi");
  EXPECT_EQ(place(dir, data.string()), "");
  EXPECT_FALSE(fs::exists(data / "import" / "VZEQJEXAMPLE.cdi"));
  EXPECT_FALSE(fs::exists(data / "import" / "VORQJ001.cdi"));

  // Without ZEB_DATA_DIR the data folder is ./data of the folder the host starts in.
  const fs::path other = zebtest::makeScratchDir("place-default");
  EXPECT_EQ(place(other, ""), placedBoth("./data/import"));
  EXPECT_TRUE(fs::exists(other / "data" / "import" / "VZEQJEXAMPLE.cdi"));
  EXPECT_TRUE(fs::exists(other / "data" / "import" / "VORQJ001.cdi"));
}

TEST(PlaceExamples, TheSettingsFileNamesTheFolders) {
  const fs::path dir = zebtest::makeScratchDir("place-settings");
  const fs::path data = dir / "filedata";
  const fs::path imports = dir / "incoming";
  const fs::path settings = dir / "zeb.env";
  // Blanks around keys and values, a comment, CR LF ends and a later line that wins, as
  // the host reads them; the environment's folder does not count.
  std::ofstream(settings, std::ios::binary) << "# folders\r\n  ZEB_DATA_DIR = " << (dir / "first").string()
                                            << "\r\nZEB_DATA_DIR=" << data.string() << "  \r\nZEB_IMPORT_DIR\t=\t"
                                            << imports.string() << "\r\n";
  EXPECT_EQ(place(dir, (dir / "envdata").string(), "--settings '" + settings.string() + "'"),
            placedBoth(imports.string()));
  EXPECT_EQ(readFile(imports / "VZEQJEXAMPLE.cdi"), readFile(kExample));
  EXPECT_EQ(readFile(imports / "VORQJ001.cdi"), readFile(kPluginImport));
  EXPECT_FALSE(fs::exists(data / "import"));
  EXPECT_FALSE(fs::exists(dir / "envdata"));
  EXPECT_FALSE(fs::exists(dir / "first"));
}

TEST(PlaceExamples, AFileTheUserPutThereIsKept) {
  const fs::path dir = zebtest::makeScratchDir("place-kept");
  const fs::path imports = dir / "incoming";
  fs::create_directories(imports);
  std::ofstream(imports / "VZEQJEXAMPLE.cdi") << "mine\n";
  const fs::path settings = dir / "zeb.env";
  std::ofstream(settings) << "ZEB_IMPORT_DIR=" << imports.string() << "\n";
  EXPECT_EQ(place(dir, (dir / "data").string(), "--settings '" + settings.string() + "'"),
            "first start: VORQJ001.cdi placed in " + imports.string() + "\n");
  EXPECT_EQ(readFile(imports / "VZEQJEXAMPLE.cdi"), "mine\n");
  EXPECT_EQ(readFile(imports / "VORQJ001.cdi"), readFile(kPluginImport));
}

}  // namespace place_examples_test
