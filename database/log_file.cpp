/*
 * Keeps fixed-length binary rows in a data file and sees to the header text beside it. The
 * constructor opens the data stream that PutRow and GetNextRow then share, and the destructor
 * closes it. PutRow may replace that stream, and if the reopen fails, both methods refuse every
 * later call. Failures are logged only while reporting is on and a configuration exists.
 */
#include "database/log_file.h"

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/data_directory.h"
#include "host/trace.h"
#include "objectmodel/application_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/runtime_state_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMLF";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr std::size_t kNameLength = 8;
constexpr int kOpenFailedMessage = 59;
constexpr int kWriteFailedMessage = 60;

// Messages go out only while a configuration exists; a tool that reads the file alone
// has nobody to tell.
void logMessage(int number, const std::string& name) {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return;
  if (CM_Log* log = configuration->runtime().getLog()) log->LogMessage(number, name.c_str());
}

}  // namespace

// With the name "ABCDEFGHIJ" the files are "ABCDEFGH" and "ABCDEFGH.hdr".
CMLogFile::CMLogFile(const char* name, int rowLength, _AccessType access, const char* headerText, int reportErrors)
    : dataName_(std::string(name).substr(0, kNameLength)), rowLength_(rowLength), reportErrors_(reportErrors) {
  CMTraceScope trace(kTrace, "CMLogFile::CMLogFile", kTraceLevelPublic);
  hdrName_ = dataName_ + ".hdr";
  const std::filesystem::path dir = zebhost::dataDirectory();
  dataPath_ = dir / dataName_;
  const std::filesystem::path hdrPath = dir / hdrName_;
  // Opened only to learn whether the header is there; nothing is read from it.
  header_ = std::fopen(hdrPath.c_str(), "rb");
  // Append mode creates a missing data file, while read mode fails on one.
  data_ = std::fopen(dataPath_.c_str(), access == kRead ? "rb" : "a+b");
  // Readiness depends on the data file alone, so a header that cannot be created leaves it at 1.
  ready_ = data_ != nullptr ? 1 : 0;
  if (!ready_) reportOpenFailure(dataName_);
  if (header_ != nullptr) {
    std::fclose(header_);
    header_ = nullptr;
    return;
  }
  // Only a missing header file is written: tools may have been pointed at an edited one.
  header_ = std::fopen(hdrPath.c_str(), "wb");
  if (header_ == nullptr) {
    reportOpenFailure(hdrName_);
    return;
  }
  std::fputs(headerText, header_);
  std::fclose(header_);
  header_ = nullptr;
}

CMLogFile::~CMLogFile() {
  if (data_ != nullptr) std::fclose(data_);
  if (header_ != nullptr) std::fclose(header_);
}

void CMLogFile::reportOpenFailure(const std::string& name) const {
  if (reportErrors_) logMessage(kOpenFailedMessage, name);
}

bool CMLogFile::writeRow(const void* row) {
  const auto length = static_cast<std::size_t>(rowLength_);
  const bool written = std::fwrite(row, 1, length, data_) == length;
  // The flush comes first in the condition so that it runs even after a short write.
  return std::fflush(data_) == 0 && written;
}

std::uint32_t CMLogFile::PutRow(const void* row) {
  CMTraceScope trace(kTrace, "CMLogFile::PutRow", kTraceLevelPrivate);
  if (data_ == nullptr) return cmrc::kLogFileNotOpen;
  if (writeRow(row)) return 0;
  std::fclose(data_);
  data_ = std::fopen(dataPath_.c_str(), "a+b");
  if (data_ == nullptr) ready_ = 0;
  if (data_ != nullptr && writeRow(row)) return 0;
  if (reportErrors_) logMessage(kWriteFailedMessage, dataName_);
  return cmrc::kLogFileNotWritten;
}

int CMLogFile::GetNextRow(void* row) {
  if (data_ == nullptr || rowLength_ <= 0 || rowLength_ > kMaxRowLength) return 1;
  const auto length = static_cast<std::size_t>(rowLength_);
  // With 100-byte rows, a 250-byte file gives two rows, then 1 with 50 bytes already placed in the
  // buffer.
  return std::fread(row, 1, length, data_) == length ? 0 : 1;
}
