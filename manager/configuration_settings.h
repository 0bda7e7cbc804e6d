#pragma once
// CMConfigurationSettings: the host settings the configuration reads once while it
// starts, each with its default and its own comparison rule (a few compare exactly,
// most ignore case; a number that does not parse gives the default). A plain value,
// read by `read` from a host context; the configuration keeps a copy.

#include <optional>
#include <string>
#include <string_view>

namespace zebhost {
class HostContext;
}

struct CMConfigurationSettings {
  int errorRecovery = 1;         // "ZEB_RECOVERY": off only for exactly "NO"
  int internalTraceLevel = 0;    // "ZEB_INTERNAL_TRACE": bits of the trace classes
  int internalTraceSize = 500;   // "ZEB_INTERNAL_TRACE_SIZE", read only with a trace class on
  int probeTrace = 1;            // "ZEB_PROBE_TRACE": off for "NO" in any case
  int dataBaseTrace = 1;         // "ZEB_DATABASE_TRACE"
  int sqlTrace = 1;              // "ZEB_SQL_TRACE"
  int coldStart = 0;             // "ZEB_START": cold only for exactly "COLD"
  int nameService = 1;           // "ZEB_NAME_SERVICE": on for "YES" in any case
  int repair = 0;                // "ZEB_REPAIR": on for "YES" in any case
  // "ZEB_BACKGROUND_INTERVAL": seconds between the background loop's passes, 1 to 3600.
  int backgroundInterval = 30;

  static CMConfigurationSettings read(const zebhost::HostContext& host);

  // The setting's text, else the default.
  static std::string value(const zebhost::HostContext& host, std::string_view name, std::string_view defaultValue);
  // The trace class bits the text of "ZEB_INTERNAL_TRACE" names.
  static int traceLevelOf(std::string_view text);
  // Entries of each thread's internal trace for the setting's text: 500 when it is not
  // set, 0, not a number, or so large that the traces of `threads` threads would not fit
  // in the machine's memory (said on standard error but for 0 and not set).
  static int internalTraceSizeOf(const std::optional<std::string>& text, int threads);
  static bool equalsIgnoringCase(std::string_view a, std::string_view b);
  // The store's name for the text of "ZEB_DBPREFX": the text when it has 1 to 7
  // characters, else "RZEBAPL" (a longer text is said on standard error). Every command
  // names its store by this one rule, so `run` and the one-shot commands open the same.
  static std::string dataBasePrefixOf(const std::optional<std::string>& text);
};
