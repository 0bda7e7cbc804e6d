#pragma once
// The locator family: the four functions each table's directory descriptor names
// (SetUpLocate, ProcessLocate, TearDownLocate, the version entry), written once and
// driven by one description row per table: its row loop, what the first call's status
// row and a failed row do to the counters, when zeb_Last runs at the end of data, the
// named parameters it reads, and whether the table accepts the background session. The
// host calls SetUpLocate when a query opens (the work area is made), ProcessLocate for
// each row (0 a row, 62 the end, 71 a failure, 77 answered later) and TearDownLocate
// when it closes (the request ends on the configuration and the work area's table state
// is destroyed).
//
// A locator finds its table class in the table list (frontend/table_list.h); a locator
// whose class is not there answers 71 with a message and hands no row over (the host
// serves only catalogued tables, so a client never reaches one). Locator calls of one
// query come one after the other; different queries run at once on their own work areas.

#include <cstddef>
#include <cstdint>

#include "frontend/work_area.h"
#include "host/sqlfront/table_probe.h"

class zebtables;
struct ZebTableClass;

// The row loops; the letters name the plain kinds, the others are the tables' own.
enum class ZebLoopKind {
  kA,        // counter raised, then zeb_Select, while counter < total
  kA2,       // zeb_Select, then counter raised, while counter < total
  kB,        // zeb_Select while 0 < counter <= total; the table raises the counter
  kB2,       // as B, and the locator raises the counter after zeb_Select
  kC,        // one row
  kD,        // countdown of the row zeb_First left
  kItemAction,     // ZEBCVT3L: B ended by a non-zero zeb_Select
  kTopology,       // ZEBCVTAL: by the work area's mode
  kProperty,       // ZEBCVTBL: B with zeb_Update for PRB_ACT 4 and pieces that keep the counter
  kGlobalVariable, // ZEBCVTDL: A2 dispatching on PRB_ACT
  kValidation,     // ZEBCVTEL: A2 over the result list
  kTwoLevel,       // ZEBCVTFL, ZEBCVTSL: list entries with inner rows
  kPrototypeUse,   // ZEBCVTNL: B with zeb_Delete for PRB_ACT 1
  kBackgroundError,// ZEBCVTOL: waits for the next background error (77)
  kSchedule,       // ZEBCVTQL: B dispatching on the mode
  kExchange,       // ZEBCVTZL: import line by line, or export blocks
};

// What a locator does to the counters: before the first call's status row (its status
// row rule), and after any row handed over with a request status other than 0 so that
// the next call ends the data (its stop rule).
enum class ZebCounterRule {
  kNone,
  kBoth,                   // counter and total 0
  kCounter,                // counter 0
  kOne,                    // counter 1
  kTotal,                  // total 0 (stop rule)
  kCounterUnlessContinue,  // counter 0, unless the continue flag is set (stop rule)
  kCounterThenLast,        // counter 0, and zeb_Last (status row)
};
using ZebStatusRow = ZebCounterRule;
using ZebStopRule = ZebCounterRule;

// When the end of data calls zeb_Last (only with a configuration).
enum class ZebLastRule {
  kYes,
  kPastTotal,        // only when the counter passed the total (not at counter 0)
  kNo,
  kAtCounterZeroOnly,
};

// The named-parameter slots of the work area.
enum ZebNamedParameterSlot {
  kZebParameterText = 0,     // PROPERTIES, INATTRS, CLIENT_VER, xxxxxxx, ACTION, XML_LINE
  kZebParameterGroup = 1,    // DEFINE_GROUP, FROM_HNDLS, MULT
  kZebParameterVersion = 2,  // VERSION
  kZebParameterNewName = 3,  // NEWNAME
};

// One named parameter a locator reads at the query's first call.
struct ZebNamedParameter {
  const char* name = nullptr;
  ZebNamedParameterSlot slot = kZebParameterText;
  bool onlyWhenSlotEmpty = false;  // read only when an earlier one left the slot empty
  std::int32_t modeWhenGiven = 0;  // not 0: the mode the query takes when it is given
};

inline constexpr int kZebMaxLocatorParameters = 5;

struct ZebLocatorDescription {
  const char* directoryName = nullptr;  // "ZEBCVT0L"
  const char* className = nullptr;      // "zebnav"
  std::uint32_t rowImageSize = 0;       // the longest row the table's class may declare
  ZebNamedParameter parameters[kZebMaxLocatorParameters] = {};
  ZebLoopKind loop = ZebLoopKind::kA;
  ZebStatusRow statusRow = ZebCounterRule::kNone;
  ZebStopRule stopRule = ZebCounterRule::kNone;
  ZebLastRule lastRule = ZebLastRule::kYes;
  bool backgroundAllowed = false;
  // ---- what sets a few locators apart ----
  bool parametersBeforeIndex = false;  // read the named parameters before GetIndex
  bool indexFailureSays022 = false;    // the index failure message reads ZEBT022E
  bool clearsThirdCounter = false;     // the first call clears the third counter
  bool totalStartsAtOne = false;       // the first call starts the row total at 1
  std::int32_t firstMode = 0;          // not 0: the mode the first call sets
};

inline constexpr int kZebLocatorCount = 30;

// The 30 locators in directory order (ZEBCVTAL ... ZEBCVT5L).
const ZebLocatorDescription (&zeb_Locators())[kZebLocatorCount];
// The description of a directory name, or null.
const ZebLocatorDescription* zeb_FindLocator(const char* directoryName);
// The descriptor functions of locator i of zeb_Locators().
zebhost::sqlfront::probe::LocatorEntries zeb_LocatorEntries(int i);
using ZebVersionEntry = std::uint32_t (*)(const char** level, const char** date, const char** time);
ZebVersionEntry zeb_LocatorVersionEntry(int i);
// The emitter's version entry.
std::uint32_t zeb_EmitterVersion(const char** level, const char** date, const char** time);

// The frame itself, for the description and the table class given (null: the locator
// has no class, and answers 71). The directory's locators pass the class the table list
// holds for their name.
std::uint32_t zeb_SetUpLocate(const ZebLocatorDescription& locator, const ZebTableClass* table,
                              std::uint16_t requestId, zebhost::sqlfront::probe::RequestBlock* block);
std::uint32_t zeb_ProcessLocate(const ZebLocatorDescription& locator, const ZebTableClass* table,
                                std::uint16_t requestId, zebhost::sqlfront::probe::RequestBlock* block);
std::uint32_t zeb_TearDownLocate(const ZebLocatorDescription& locator, const ZebTableClass* table,
                                 std::uint16_t requestId, zebhost::sqlfront::probe::RequestBlock* block);

// Binds the session of the query's USER_HNDL to the calling thread: 0, or 4 with the
// request status 0x420000 + 6052 when the handle is no session this caller may use.
// Without a configuration in the work area answers 4 and changes nothing. A client's
// handle must be 16 upper-case hexadecimal digits naming a session bound to the asking
// connection (frontend/session_bindings.h); only an internal caller (connection 0) may
// use any registered session, and only an internal caller of a table that allows it
// gets the background session for the null handle. A later row of the same request with
// the same handle, while no session binding changed, skips reading and checking the
// handle again; the session is bound and asked for at every row.
int zeb_setActiveSession(ZebWorkArea* wa);
