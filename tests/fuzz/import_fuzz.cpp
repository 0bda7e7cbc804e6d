// Import files from outside into a scratch configuration: nothing may crash or overrun.
// A file is either refused as no export file, or it is imported and the configuration
// it leaves exports again. Each input gets a configuration of its own in a fresh data
// folder, removed afterwards, so one input never shapes the next.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "database/export.h"
#include "database/import.h"
#include "manager/configuration.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  // The manager's messages would bury the fuzzer's own output.
  zebtest::CapturingTraceSink quiet;
  std::string directory;
  {
    zebtest::RealConfiguration real;
    directory = real.directory();
    CMConfiguration& configuration = real.start();
    check(configuration.isConfigOK() == 1);
    const std::string file = directory + "/input.cdi";
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const unsigned rc = configuration.importFile(file, nullptr);
    if (rc != 0) {
      check(rc == CMReturnCode(CMImport::kNotExportFile).code());
    } else {
      CMSymParmSet globals;
      configuration.getSymParms(globals, nullptr);
      CMFileExport again(configuration.getDataBase(), globals, "again");
      check(again.exportFromConfiguration() == 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}
