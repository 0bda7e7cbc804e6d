/*
 * Turns a message number or a printf text plus inserts into one finished line and hands it to the
 * host's trace and console. Numbered calls look their text up in the object's table, then join
 * calls that bring their own text at the formatting step, which fills the inserts in a stack
 * buffer. Both end in SendText, the single place that writes, where the error flag decides between
 * a bare line and a time-stamped one. Text that is already formatted can enter at SendText
 * directly. The printing methods are const and change no member, so concurrent callers share just
 * the read-only table.
 */
#include "foundation/message_log.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "foundation/config_environment.h"
#include "host/console.h"
#include "host/trace.h"

namespace {

// Serves both as the name of this file's trace unit and as the unit under which SendText writes
// its lines. It must stay a compile-time constant, because the constinit object below is built
// from it.
constexpr const char* kUnit = "ZEBCLOG";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

// The texts are the operator's contract: their spelling (double blanks, "Sucessfully")
// is kept as it has always been printed.
constexpr const char* kCatalogue[CM_Log::kMessageCount] = {
    "ZEBCM001I Quorvane startup complete",
    "ZEBCM002E Unable to open configuration database",
    "ZEBCM003E Unable to load DLL for %s",
    "ZEBCM004E Internal Error %i:(%s)- Function %s - RC %i",
    "ZEBCM005E Error from RCA.  Function = %s  RC %i (x'%X')  Reason %i (x'%X') Name = %s",
    "ZEBCM006E Unsupported managed system type %s received from RCA %s - ignored",
    "ZEBCM007E Attempted initialization of unrecognized application id %i",
    "ZEBCM008E database version %s incompatible with configuration manager",
    "ZEBCM009I Configuration database successfully loaded",
    "ZEBCM010I Update mode acquired for user %s",
    "ZEBCM011I Update mode released for user %s",
    "ZEBCM012I Unable to delete resource group prototype %s - it is in use",
    "ZEBCM013I Unable to delete resource  prototype %s - it is in use",
    "ZEBCM014I Unable to delete configured system prototype %s - it is in use",
    "ZEBCM015E RCA Request Retry Timeout for function %s",
    "ZEBCM016E Cannot bring sys %s online; thru sys %s not found",
    "ZEBCM017E Cannot bring sys %s online; thru sys %s not online",
    "ZEBCM018E Cannot bring sys %s online; thru sys %s not direct attach",
    "ZEBCM019E Cannot bring sys %s online; required RCA %s not available",
    "ZEBCM020E Unable to connect with configured system %s",
    "ZEBCM021I Successfully connected to configured system %s",
    "ZEBCM022I Successfully started and connected to configured system %s",
    "ZEBCM023E Unable to start configured system %s",
    "ZEBCM024I Successfully created and connected to configured system %s",
    "ZEBCM025E Unable to create configured system %s",
    "ZEBCM026I Successfully discovered configured system %s",
    "ZEBCM027I Discovered duplicate system %s - ignored",
    "ZEBCM028E Maximum number of %i objects generated, cannot create new object",
    "ZEBCM029E Memory Allocation Error in Function:%s",
    "ZEBCM030W TRB9 %s Failed Function:%s File=%s Status=%d Reason=%d",
    "ZEBCM031E DataBase Bad Work Unit Status %x",
    "ZEBCM032E Handle %s from selection group no longer found in configuration",
    "ZEBCM033I Quorvane shutdown started",
    "ZEBCM034I Quorvane shutdown complete",
    "ZEBCM035I Configuration Agent %s is now online",
    "ZEBCM036I Configuration Agent %s is now offline",
    "ZEBCM037E %s Exception caught in Unit %s  Function %s",
    "ZEBCM038I Configuration quiesce started",
    "ZEBCM039E Agent %s is at unsupported version %s",
    "ZEBCM040I Sucessfully loaded application library %s for %s Address = %X",
    "ZEBCM041I database error detected in %s - configuration quiesce initiated",
    "ZEBCM042I Auto Import successful for file %s",
    "ZEBCM043E Error %i locating import files",
    "ZEBCM044E Unable to open import file %s - error code %i",
    "ZEBCM045E Unable to open export file %s - error code %i",
    "ZEBCM046E Unable to write export file %s - error code %i",
    "ZEBCM047I Export requested to file %s",
    "ZEBCM048I Export successful to file %s",
    "ZEBCM049E Export failed to file %s - error code %i",
    "ZEBCM050E Dynamic allocation of export file %s failed. rc=%i reason=%i info=%i",
    "ZEBCM051I %i configured systems autodiscovered from agent %s",
    "ZEBCM052E Exception Type = %s",
    "ZEBCM053E Exception Address = %#010X",
    "ZEBCM054E Storage Access Address = %#010X",
    "ZEBCM055E Configuration Agent did not provide requested data for configured system %s - "
    "probable timeout",
    "ZEBCM056I Configuration Manager External security is disabled",
    "ZEBCM057I Configuration Manager External security is enabled",
    "ZEBCM058E Vaultry Failure in function %s - Error Code %d",
    "ZEBCM059E Unable to open Audit Log file %s",
    "ZEBCM060E Error writing to Audit Log file %s",
    "ZEBCM061E Write to Audit Log file resumed. Missed record count=%i",
    "ZEBCM062I Quorvane Starting up.  Entry = %X Object = %X Build date/time = %s %s",
    "ZEBCM063E Quorvane Shutting down - no configuration applications defined",
    "ZEBCM064E Unable to open database log file RC = %i",
    "ZEBCM065E Failure writing to database log file RC = %i",
    "ZEBCM066E Failure recovering configuration database RC = %i",
    "ZEBCM067I Database work unit recovery started for %s",
    "ZEBCM068I Database work unit recovery completed for all work units",
    "ZEBCM069E Database work unit recovery failed - return code = %i",
    "ZEBCM070I Database sucessfully migrated from pre-V350 system",
    "ZEBCM071E Failure migrating database from pre-V350 system - return code = %i",
    "ZEBCM072E Unable to repair configuration database RC = %i",
    "ZEBCM073I Configuration database successfully repaired",
    "ZEBCM074E Duplicate Key detected in configuration database",
    "ZEBCM075E Unable to open backup file %s return code = %i",
    "ZEBCM076E Unable to open backup secondary cursor.  Status = %i",
    "ZEBCM077E Browse for backup failed.  Status = %i",
    "ZEBCM078I Backup successful to file %s",
    "ZEBCM079W Memory quiesce mode entered",
    "ZEBCM080I Memory quiesce mode exited",
    "ZEBCM081E Unable to create cursor for alternate index.  Code = %i",
    "ZEBCM082E Unable to create sequential cursor for data base.  Code = %i",
    "ZEBCM083E Unable to do sequential read from data base.  Code = %i",
    "ZEBCM084I Alternate index RZEBAPLA was successfully built",
    "ZEBCM085E Alternate index RZEBAPLA could not be rebuilt - status = %i",
    "ZEBCM086I %i records in alternate index RZEBAPLA were successfully deleted",
    "ZEBCM087E Missing Key detected in configuration database",
    "ZEBCM088I Prototype usage data successfully rebuild for all objects",
    "ZEBCM089E Configuration Name Service TRB9 error.  Status = %i  Reason = %i",
    "ZEBCM090E Configuration Name Service shutdown abnormally, rc=%x",
    "ZEBCM091E Configuration Name Service TRB9 open failure",
    "ZEBCM092I Database %s TRB9 Function %s. Status = %i  Reason = %i",
    "ZEBCM093W No %s pre-v350 Database found - no conversion will be attempted",
    "ZEBCM094E Unable to locate VLT Table %s, ensure that Vaultry has been "
    "installed/initialized.",
    "ZEBCM095E GRV Error occurred in %s.",
    "ZEBCM096E GRV SqlState=%s, SqlCode=%d",
    "ZEBCM097E GRV CLI Return Code %d at line %d from Function '%s'",
    "ZEBCM098E GRV %s",
    "ZEBCM099E GRV Environment Error; Unable to open Database, Terminating",
};

// The position in this table is the error code, so the order matters: 11 must stay FETCH_FAILED
// and 18 CANT_BUILD_SQL to agree with the constants in the header. New names belong at the end,
// since an insertion in the middle would rename every later code.
constexpr const char* kSQLErrorNames[] = {
    "UNKNOWN",
    "MUTEX_FAIL",
    "SQL_OPENPATH_FAIL",
    "SQL_CREATE_PLAN_FAIL",
    "BAD_PARM_MARKER",
    "PLAN_COUNT_ZERO",
    "CREATE_SQL_REQUEST_FAILED",
    "GETTING_INPUT_SQLDA",
    "GETTING_OUTPUT_SQLDA",
    "OPENING_SQL_REQUEST",
    "REQUEST_NOT_OPEN",
    "FETCH_FAILED",
    "SKIPROWS_FAILED",
    "COLUMN_NOT_FOUND",
    "INVALID_COLUMN_TYPE",
    "BAD_THREAD_CREATE",
    "BAD_EVENT_CREATE",
    "BAD_MUTEX_CREATE",
    "CANT_BUILD_SQL",
    "CANT_FIND_RESOURCE",
    "CANT_FIND_MANAGED_SYSTEM",
    "CANT_BUILD_RESOURCE_NAME",
    "CLOSING_SQL_REQUEST",
    "CANT_FIND_REALNODE",
    "INSERT_NODE_AT_HUB_FAIL",
    "CANT_DECONTRACT_MGSYS",
    "DUPLICATE_HANDLE",
    "CANT_CREATE_WORKUNIT",
    "CANT_FIND_DEFAULT_GROUP",
    "BAD_SELECTION_GROUP",
    "BAD_CORRELATOR_ID",
    "CONFIGITEMSET_GOTNONE",
    "CONFIGITEMSET_GOT_TOOMANY",
    "UNKNOWN_APPLICATION",
    "PARENTS_CHILDREN_MISSING",
};
constexpr int kSQLErrorCount = sizeof kSQLErrorNames / sizeof kSQLErrorNames[0];
// Stops the build when a name is added or dropped without a matching change here. It can't notice
// two names that have swapped places.
static_assert(kSQLErrorCount == 35);

}  // namespace

CM_Log::CM_Log() {
  CMTraceScope trace(kTrace, "Constructor", kTraceLevelMinor);
  // Copies pointers, not characters. The texts are string literals that live as long as the
  // program, so the object frees nothing and a copied CM_Log stays valid on its own.
  for (int i = 0; i < kMessageCount; ++i) messages_[i] = kCatalogue[i];
}

CM_Log& CM_Log::process() {
  // A function-local static is initialised once even if several threads arrive together; the
  // others wait until the constructor is done. It also lets code that runs during static
  // initialisation print, whatever the order of the source files.
  static CM_Log log;
  return log;
}

// The inserts pass through an ellipsis, so they must match the text's conversions in number, order
// and type; nothing here checks them. LogMessage(10, "OPER1") prints a stamp followed by
// "ZEBCM010I Update mode acquired for user OPER1".
void CM_Log::LogMessage(int n, ...) const {
  CMTraceScope trace(kTrace, "LogMessage", kTraceLevelPublic);
  va_list args;
  va_start(args, n);
  SendMessageA(n, args, 0);
  va_end(args);
}

// Differs from LogMessage only in the flag 1, which drops the stamp. For example, LogError(4, 11,
// getSQLErrorName(11), "Load", 8) gives "ZEBCM004E Internal Error 11:(FETCH_FAILED)- Function Load
// - RC 8".
void CM_Log::LogError(int n, ...) const {
  CMTraceScope trace(kTrace, "LogError", kTraceLevelPublic);
  va_list args;
  va_start(args, n);
  SendMessageA(n, args, 1);
  va_end(args);
}

// Goes straight to the text overload, so no catalogue lookup or number check applies. A null text
// prints nothing, because that overload returns early.
void CM_Log::LogErrorText(const char* text, ...) const {
  va_list args;
  va_start(args, text);
  SendMessageA(text, args, 1);
  va_end(args);
}

void CM_Log::SendMessageA(int n, va_list& args, int isError) const {
  CMTraceScope trace(kTrace, "SendMessageA", kTraceLevelPrivate);
  const char* entry = text(n);
  // A number outside the catalogue would read past the table; it prints nothing.
  if (entry == nullptr) return;
  // The pointer argument selects the text overload, so this is not recursion. The list is still
  // unread at this point and is passed on by reference.
  SendMessageA(entry, args, isError);
}

// The caller owns the list: it calls va_start before and va_end after. Formatting consumes the
// arguments, so the same list can't be used for a second print unless it is ended and started
// again.
void CM_Log::SendMessageA(const char* text, va_list& args, int isError) const {
  CMTraceScope trace(kTrace, "SendMessage2", kTraceLevelPublic);
  if (text == nullptr) return;

  // Inserts are client-chosen names and file names: the bounded call cuts a long result
  // at kMaxFormatted characters instead of running past the area.
  char formatted[kMaxFormatted + 1];
  // The result is the length the full text would have had, not the length stored. A 300-character
  // result returns 300 while the buffer holds the first 255 and a terminating null, so a large
  // value is no failure.
  int n = std::vsnprintf(formatted, sizeof formatted, text, args);
  // A negative result means formatting failed and the buffer can't be relied on. Emptying it keeps
  // stray bytes out of the output; a line is still sent, just without text.
  if (n < 0) formatted[0] = '\0';
  SendText(formatted, isError);
}

// The text is treated as plain data here: a percent sign in it is not interpreted, and the
// 255-character cut of SendMessageA does not apply.
void CM_Log::SendText(const std::string& formatted, int isError) const {
  // The operator sees every message on the host's console too (when the host has one),
  // as a plain line.
  if (isError != 0) {
    zebhost::traceText(kUnit, formatted);
    zebhost::consoleLine(formatted);
    // Error lines leave here exactly as formatted, with no stamp and no line end added.
    return;
  }

  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own structure, whereas std::localtime may return storage shared between
  // threads, which simultaneous prints could overwrite.
  localtime_r(&now, &local);
  char stamp[32];
  // The pattern yields 17 characters, such as "03/09/24 14:05:07", well inside the 32. The
  // returned length excludes the terminating null and sets how much of the buffer is copied into
  // the line.
  std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);

  // "%s %s %s" of stamp-with-blank, text and CR LF: two blanks after the stamp, one
  // before the line end, all in one trace call so threads never interleave.
  std::string line(stamp, stampLength);
  line.append("  ");
  line.append(formatted);
  // Must come before the line end is appended: the console gets the plain line, and the trace gets
  // the same line with the blank, CR and LF added.
  zebhost::consoleLine(line);
  line.append(" \r\n");
  zebhost::traceText(kUnit, line);
}

const char* CM_Log::text(int n) const {
  // Numbers start at 1 and the table at 0, so 1 maps to entry 0 and 99 to entry 98. Both 0 and 100
  // give null, which the numbered SendMessageA takes as nothing to print.
  if (n < 1 || n > kMessageCount) return nullptr;
  return messages_[n - 1];
}

const char* CM_Log::getSQLErrorName(int code) {
  // Codes outside 0..34 share the name of code 0, so the result is never null and can go straight
  // into a %s insert.
  if (code < 0 || code >= kSQLErrorCount) return kSQLErrorNames[0];
  return kSQLErrorNames[code];
}
