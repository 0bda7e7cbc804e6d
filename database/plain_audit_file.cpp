#include "database/plain_audit_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/time.h"
#include "host/data_directory.h"
#include "host/settings.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCADIT";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr std::size_t kBufferSize = 2048;
constexpr const char* kOpenMode = "a+";

// The stream and the buffers belong to the process, not to an instance; a line needs
// both buffers, so one lock covers all of it. Kept for the life of the process, so
// writing a line that fits them allocates nothing.
struct SharedFile {
  std::mutex mutex;
  std::FILE* stream = nullptr;
  int openCount = 0;
  char message[kBufferSize];
  char compacted[kBufferSize];
};

SharedFile& shared() {
  static SharedFile* file = new SharedFile();
  return *file;
}

std::filesystem::path pathOf(const std::string& name) {
  const std::filesystem::path path(name);
  return path.is_absolute() ? path : zebhost::dataDirectory() / path;
}

// "MM/DD/YY HH:MM:SS" of the local time, taken from the host time text CYYMMDDHHMMSS000.
void timeStamp(char (&out)[18]) {
  char vt[17] = {};
  CMTime().getVTTime(vt, sizeof vt);
  std::snprintf(out, sizeof out, "%.2s/%.2s/%.2s %.2s:%.2s:%.2s", vt + 3, vt + 5, vt + 1, vt + 7, vt + 9, vt + 11);
}

// Copies `in` keeping only the first blank of every run of blanks.
void compactBlanks(const char* in, char* out) {
  char previous = '\0';
  for (; *in != '\0'; ++in) {
    if (*in == ' ' && previous == ' ') continue;
    previous = *in;
    *out++ = *in;
  }
  *out = '\0';
}

}  // namespace

CM_AuditLog::CM_AuditLog(const char* defaultName, const char* settingName) {
  CMTraceScope trace(kTrace, "CM_AuditLog::CM_AuditLog", kTraceLevelPublic);
  SharedFile& file = shared();
  std::lock_guard<std::mutex> lock(file.mutex);
  if (file.stream == nullptr) {
    std::string name = defaultName != nullptr ? defaultName : "";
    if (settingName != nullptr) name = zebhost::getSetting(settingName, name);
    const std::filesystem::path path = pathOf(name);
    if (kTrace.on(zebhost::kTraceDetail)) {
      zebhost::tracePrintf(kUnit, "Attempting to open file %s with mode %s", path.c_str(), kOpenMode);
    }
    file.stream = std::fopen(path.c_str(), kOpenMode);
    if (file.stream == nullptr) {
      zebhost::tracePrintf(kUnit, "Log file failed to open - errno = %d\n", errno);
      return;
    }
  }
  ++file.openCount;
  usesStream_ = true;
}

CM_AuditLog::~CM_AuditLog() {
  SharedFile& file = shared();
  std::lock_guard<std::mutex> lock(file.mutex);
  if (!usesStream_ || file.stream == nullptr) return;
  if (--file.openCount > 0) return;
  std::fclose(file.stream);
  file.stream = nullptr;
  file.openCount = 0;
}

void CM_AuditLog::AuditLogMessage(const char* format, ...) {
  SharedFile& file = shared();
  std::lock_guard<std::mutex> lock(file.mutex);
  if (file.stream == nullptr) return;
  char stamp[18];
  timeStamp(stamp);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(file.message, sizeof file.message, format, args);
  va_end(args);
  std::fputs(stamp, file.stream);
  std::fputc(' ', file.stream);
  if (length >= 0 && static_cast<std::size_t>(length) >= kBufferSize) {
    // A message longer than the buffers is written whole from room of its own.
    std::string message(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, again);
    std::string compacted(message.size(), '\0');
    compactBlanks(message.c_str(), compacted.data());
    std::fputs(compacted.c_str(), file.stream);
  } else {
    compactBlanks(file.message, file.compacted);
    std::fputs(file.compacted, file.stream);
  }
  va_end(again);
  std::fputs("\n", file.stream);
  std::fflush(file.stream);
}

void CM_AuditLog::AuditLogUpdate(AuditUpdateType, const char*, const char*, const CMObjectType&,
                                 const CMResourceType&, const CMAttributeSet&) {}
