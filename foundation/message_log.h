#pragma once
// CM_Log: the printer of the numbered console messages. Holds the catalogue of 99 texts
// ("ZEBCMnnnS ..."), fills a text's printf inserts and writes the result to the host
// trace in one call. No lock: the table is written only by the constructor, each print
// uses its own stack storage, so any thread may print at any time.

#include <cstdarg>
#include <string>

class CM_Log {
 public:
  static constexpr int kMessageCount = 99;
  static constexpr int kMaxFormatted = 255;  // longest formatted text; longer is cut

  CM_Log();
  // The process's one printer, which every layer prints through (the configuration
  // hands it out as its getLog): built at its first use, never changed after.
  static CM_Log& process();
  CM_Log(const CM_Log&) = default;
  CM_Log& operator=(const CM_Log&) = default;

  // Message n (1..99) with its inserts: a stamped line, or an error line (no stamp).
  // A number outside the catalogue prints nothing.
  void LogMessage(int n, ...) const;
  void LogError(int n, ...) const;

  // Any text with an argument list the caller has started; isError 0 gives a stamped
  // line, anything else an error line. Applications print their own catalogues with it.
  void SendMessageA(const char* text, va_list& args, int isError) const;
  // A text the caller has formatted already, of any length, written as SendMessageA
  // writes its result: applications that fill their own inserts print with it.
  void SendText(const std::string& text, int isError) const;

  // An error line of a text outside the catalogue (the system's own "ZEBCMnnnS" texts
  // beyond 99) with its inserts.
  void LogErrorText(const char* text, ...) const;

  // Catalogue text n, or null outside 1..99.
  const char* text(int n) const;

  // Name of an internal error code 0..34 (message 4's second insert); "UNKNOWN" outside.
  static const char* getSQLErrorName(int code);
  // Internal error codes that several callers report.
  static constexpr int kFetchFailed = 11;     // FETCH_FAILED
  static constexpr int kCannotBuildSql = 18;  // CANT_BUILD_SQL

 protected:
  void SendMessageA(int n, va_list& args, int isError) const;

 private:
  const char* messages_[kMessageCount];
};
