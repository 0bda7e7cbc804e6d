#include "manager/configuration_settings.h"

#include <cctype>
#include <climits>

#include "foundation/config_environment.h"
#include "host/host_context.h"

std::string CMConfigurationSettings::value(const zebhost::HostContext& host, std::string_view name,
                                           std::string_view defaultValue) {
  std::optional<std::string> text = host.lookupSetting(name);
  return text ? *text : std::string(defaultValue);
}

bool CMConfigurationSettings::equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int CMConfigurationSettings::traceLevelOf(std::string_view text) {
  constexpr int kAll = kTraceLevelPublic | kTraceLevelRestricted | kTraceLevelPrivate | kTraceLevelMinor;
  if (equalsIgnoringCase(text, "YES") || equalsIgnoringCase(text, "MINOR")) return kAll;
  if (equalsIgnoringCase(text, "PRIVATE")) return kTraceLevelPublic | kTraceLevelRestricted | kTraceLevelPrivate;
  if (equalsIgnoringCase(text, "RESTRICTED")) return kTraceLevelPublic | kTraceLevelRestricted;
  if (equalsIgnoringCase(text, "PUBLIC")) return kTraceLevelPublic;
  return 0;
}

int CMConfigurationSettings::decimalOr(std::string_view text, int fallback) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::size_t first = i;
  long long number = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
    number = number * 10 + (text[i] - '0');
    // A number too large for an int is no number the manager could use.
    if (number > INT_MAX) return fallback;
    ++i;
  }
  return i == first ? fallback : static_cast<int>(number);
}

CMConfigurationSettings CMConfigurationSettings::read(const zebhost::HostContext& host) {
  CMConfigurationSettings s;
  s.errorRecovery = value(host, "ZEB_RECOVERY", "YES") == "NO" ? 0 : 1;
  s.internalTraceLevel = traceLevelOf(value(host, "ZEB_INTERNAL_TRACE", "NO"));
  s.probeTrace = equalsIgnoringCase(value(host, "ZEB_PROBE_TRACE", "YES"), "NO") ? 0 : 1;
  s.dataBaseTrace = equalsIgnoringCase(value(host, "ZEB_DATABASE_TRACE", "YES"), "NO") ? 0 : 1;
  s.sqlTrace = equalsIgnoringCase(value(host, "ZEB_SQL_TRACE", "YES"), "NO") ? 0 : 1;
  s.coldStart = value(host, "ZEB_START", "WARM") == "COLD" ? 1 : 0;
  if (s.internalTraceLevel != 0) {
    const int size = decimalOr(value(host, "ZEB_INTERNAL_TRACE_SIZE", "500"), 0);
    s.internalTraceSize = size == 0 ? 500 : size;
  }
  s.nameService = equalsIgnoringCase(value(host, "ZEB_NAME_SERVICE", "YES"), "YES") ? 1 : 0;
  s.repair = equalsIgnoringCase(value(host, "ZEB_REPAIR", "NO"), "YES") ? 1 : 0;
  return s;
}
