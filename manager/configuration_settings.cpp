/*
 * Turns the host's text settings into the typed values the configuration starts with. `read` fills
 * one settings object, taking each text through `value` or straight from the host and handing the
 * less simple ones to a parser. The parsers keep no state, and text they cannot use ends in a
 * default or in 0 rather than in an error.
 */
#include "manager/configuration_settings.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"
#include "host/host_context.h"
#include "host/host_info.h"
#include "host/setting_report.h"

std::string CMConfigurationSettings::value(const zebhost::HostContext& host, std::string_view name,
                                           std::string_view defaultValue) {
  // Only an unset name takes the default; a setting present but empty comes back as empty text.
  std::optional<std::string> text = host.lookupSetting(name);
  return text ? *text : std::string(defaultValue);
}

bool CMConfigurationSettings::equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: toupper is undefined for the negative values a plain char can hold.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Levels are cumulative: "RESTRICTED" also sets the public bit. Unknown text gives 0, which leaves
// the trace off.
int CMConfigurationSettings::traceLevelOf(std::string_view text) {
  constexpr int kAll = kTraceLevelPublic | kTraceLevelRestricted | kTraceLevelPrivate | kTraceLevelMinor;
  if (equalsIgnoringCase(text, "YES") || equalsIgnoringCase(text, "MINOR")) return kAll;
  if (equalsIgnoringCase(text, "PRIVATE")) return kTraceLevelPublic | kTraceLevelRestricted | kTraceLevelPrivate;
  if (equalsIgnoringCase(text, "RESTRICTED")) return kTraceLevelPublic | kTraceLevelRestricted;
  if (equalsIgnoringCase(text, "PUBLIC")) return kTraceLevelPublic;
  return 0;
}

int CMConfigurationSettings::internalTraceSizeOf(const std::optional<std::string>& text, int threads) {
  constexpr int kDefault = 500;
  const long long size = zebhost::decimalSettingValue("ZEB_INTERNAL_TRACE_SIZE", text, kDefault, 0, INT_MAX);
  // An explicit 0 means the default size, not an empty trace.
  if (size == 0) return kDefault;
  // Every thread gets a ring and a stack of this many entries when it starts; a size the
  // machine cannot hold would end the process in the middle of its start.
  constexpr std::size_t kBytesPerEntry = sizeof(CMInternalTraceEntry) + sizeof(CMStackTraceEntry);
  const std::size_t perThread = static_cast<std::size_t>(size) * kBytesPerEntry;
  // Dividing the memory avoids overflow from multiplying by the thread count, and the max keeps
  // the divisor above zero. With 16 GiB and 8 threads, each thread may use up to 2 GiB.
  if (perThread > zebhost::physicalMemoryBytes() / static_cast<std::size_t>(std::max(threads, 1))) {
    zebhost::reportSettingNotUnderstood("ZEB_INTERNAL_TRACE_SIZE", *text,
                                        std::to_string(kDefault) + " (the internal traces of " +
                                            std::to_string(threads) + " threads would not fit in memory)");
    return kDefault;
  }
  return static_cast<int>(size);
}

std::string CMConfigurationSettings::dataBasePrefixOf(const std::optional<std::string>& text) {
  constexpr const char* kDefault = "RZEBAPL";
  constexpr std::size_t kLongest = 7;
  if (!text || text->empty()) return kDefault;
  // Seven characters still pass; eight are reported and replaced by the default.
  if (text->size() > kLongest) {
    zebhost::reportSettingNotUnderstood("ZEB_DBPREFX", *text, std::string(kDefault) + " (a name of at most 7 characters)");
    return kDefault;
  }
  return *text;
}

CMConfigurationSettings CMConfigurationSettings::read(const zebhost::HostContext& host) {
  CMConfigurationSettings s;
  // Compared exactly, unlike the traces below: "no" leaves recovery on.
  s.errorRecovery = value(host, "ZEB_RECOVERY", "YES") == "NO" ? 0 : 1;
  s.internalTraceLevel = traceLevelOf(value(host, "ZEB_INTERNAL_TRACE", "NO"));
  s.probeTrace = equalsIgnoringCase(value(host, "ZEB_PROBE_TRACE", "YES"), "NO") ? 0 : 1;
  s.dataBaseTrace = equalsIgnoringCase(value(host, "ZEB_DATABASE_TRACE", "YES"), "NO") ? 0 : 1;
  s.sqlTrace = equalsIgnoringCase(value(host, "ZEB_SQL_TRACE", "YES"), "NO") ? 0 : 1;
  s.coldStart = value(host, "ZEB_START", "WARM") == "COLD" ? 1 : 0;
  // With the trace off the size setting is not even looked up, and the member keeps its initial
  // value.
  if (s.internalTraceLevel != 0) {
    const CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
    s.internalTraceSize =
        internalTraceSizeOf(host.lookupSetting("ZEB_INTERNAL_TRACE_SIZE"),
                            environment ? environment->getThreadTable().getCapacity() : CMThreadTable::kDefaultCapacity);
  }
  // Anything but YES turns this off, whereas the traces above stay on for anything but NO.
  s.nameService = equalsIgnoringCase(value(host, "ZEB_NAME_SERVICE", "YES"), "YES") ? 1 : 0;
  s.repair = equalsIgnoringCase(value(host, "ZEB_REPAIR", "NO"), "YES") ? 1 : 0;
  // The member's initial value serves as the default, within 1 to 3600 seconds.
  s.backgroundInterval = static_cast<int>(zebhost::decimalSettingValue(
      "ZEB_BACKGROUND_INTERVAL", host.lookupSetting("ZEB_BACKGROUND_INTERVAL"), s.backgroundInterval, 1, 3600));
  return s;
}
