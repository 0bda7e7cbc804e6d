// Import files from outside into a scratch configuration: nothing may crash or overrun.
// A file is either refused (no export file, or an item name too long), or it is
// imported and the configuration it leaves exports again.
//
// Starting a configuration costs far more than importing a small file, so one
// configuration serves many inputs, and the export walks the store without writing a
// file (whose syncs cost more than the rest of an input): what an input imports stays for the next ones, which
// also tries imports into a configuration that is not empty. It is replaced by a fresh
// one in a new data folder every kInputsPerConfiguration inputs, so that memory and the
// store stay small and a finding reproduces from a short run of inputs.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "database/export.h"
#include "database/grv_rows.h"
#include "database/import.h"
#include "manager/configuration.h"
#include "manager/import_service.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"

namespace {

constexpr int kInputsPerConfiguration = 500;

void check(bool condition) {
  if (!condition) std::abort();
}

// The configuration of the current run of inputs, with its data folder.
class Scratch {
 public:
  CMConfiguration& configuration() {
    if (real_ == nullptr || ++inputs_ > kInputsPerConfiguration) restart();
    return **real_;
  }
  const std::string& directory() const { return real_->directory(); }
  ~Scratch() { drop(); }

 private:
  void restart() {
    drop();
    real_ = std::make_unique<zebtest::RealConfiguration>();
    check(real_->start().isConfigOK() == 1);
    inputs_ = 1;
  }
  void drop() {
    if (real_ == nullptr) return;
    const std::string folder = real_->directory();
    real_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Synced writes would make every input wait for the disk.
  zebtest::ScopedSetting noSync_{"ZEB_DB_SYNC", "NO"};
  std::unique_ptr<zebtest::RealConfiguration> real_;
  int inputs_ = 0;
};

// The export's walk with its images checked in memory: written to a file, each would
// cost the file's and the folder's sync, many times the import's own work.
class ImagesChecked : public CMExport {
 public:
  using CMExport::CMExport;

 protected:
  unsigned putNextExportImage(const std::string& image) override {
    check(!image.empty());
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  // The manager's messages would bury the fuzzer's own output.
  zebtest::CapturingTraceSink quiet;
  static Scratch scratch;
  CMConfiguration& configuration = scratch.configuration();
  const std::string file = scratch.directory() + "/input.cdi";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const unsigned rc = configuration.imports().importFile(file, nullptr);
  if (rc != 0) {
    // A file that is no export, a name too long, or a record whose item has no place.
    check(rc == CMReturnCode(CMImport::kNotExportFile).code() ||
          rc == CMReturnCode(CMGRVRows::kNameTooLong).code() ||
          rc == CMReturnCode(CMImportService::kNotAtTop).code() ||
          rc == CMReturnCode(CMImportService::kNotCreated).code());
  } else {
    CMSymParmSet globals;
    configuration.applications().getSymParms(globals, nullptr);
    ImagesChecked again(configuration.store().getDataBase(), globals);
    check(again.exportFromConfiguration() == 0);
    check(again.imagesWritten() > 0);
  }
  return 0;
}
