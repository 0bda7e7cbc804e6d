#pragma once
// The framework's attribute numbers (application 0), one name each, for every layer
// that reads or writes them: the items' bookkeeping, prototypes and use counts, the
// managed system's host names, scheduled updates and the details of audit records.
// Applications number their own attributes from their application id x 4096 on
// (objectmodel/attribute_key.h).

namespace cmattr {

inline constexpr short kSymParms = 1;                   // symbolic parameters "NAME=value"
inline constexpr short kPrototypeName = 5;              // "PROTONAME"
inline constexpr short kPrototypeDescription = 6;       // "PROTODESC"
inline constexpr short kNextHandleId = 9;               // "NXTHDLID": the saved next-handle counters
inline constexpr short kPriority = 10;
inline constexpr short kHostName = 11;
inline constexpr short kBasedOn = 12;                   // the name of the prototype
inline constexpr short kIsInherited = 14;
inline constexpr short kValidateDuplicates = 15;        // "VALDUP": a managed system's duplicate-name check
inline constexpr short kSelectionMembers = 16;          // "SELGROUP": member handles joined by ","
inline constexpr short kSelectionVersions = 18;         // "SELGRPVER": member versions joined by ","
inline constexpr short kUseCount = 17;                  // users of a prototype
inline constexpr short kAgentOnline = 23;              // "AGNTON": when the agent last came online
inline constexpr short kAgentVersion = 28;             // "AGNTVER"
inline constexpr short kApplicationId = 29;
inline constexpr short kAgentType = 31;                // "AGNTTYPE": "A" or "C"
inline constexpr short kAgentProduct = 32;             // "AGNTPROD"
inline constexpr short kAgentHost = 33;                // "AGNTHOST": the host address
inline constexpr short kAgentOriginNode = 34;          // "AGNTONODE"
inline constexpr short kAgentStatus = 35;              // "AGNTSTAT": "Y" online, "N" not
inline constexpr short kAgentAffinities = 36;          // "AGNTAFF"
inline constexpr short kScheduleTargets = 42;           // signatures
inline constexpr short kScheduleTargetAncestors = 43;   // signatures
inline constexpr short kScheduleLatestTime = 49;
inline constexpr short kScheduleEnabled = 60;
inline constexpr short kScheduleExpiration = 62;
inline constexpr short kScheduleOnDemand = 67;         // 1 on demand; 3 a history copy
inline constexpr short kScheduleOccurrence = 68;
inline constexpr short kScheduleUpdateType = 69;
inline constexpr short kScheduleLocksTargets = 71;
inline constexpr short kBasedOnVariables = 81;
inline constexpr short kActualExists = 82;
inline constexpr short kActualQualifier = 83;          // addresses the actual resource; not one of its attributes
inline constexpr short kReferencingSignatures = 84;     // users of a prototype
inline constexpr short kAltHostName = 88;
inline constexpr short kTimeLastModified = 90;
inline constexpr short kUserLastModified = 91;
inline constexpr short kTimeActualUpdated = 92;         // "UACTTIME"
inline constexpr short kUserActualUpdated = 93;         // "UACUDI"
inline constexpr short kBaseSignature = 94;
inline constexpr short kBaseName = 95;
inline constexpr short kVirtualObjectName = 97;
inline constexpr short kProductDefined = 99;
// An installed application's item.
inline constexpr short kApplicationName = 100;          // "DEFAPPNM": the product code
inline constexpr short kApplicationVersion = 101;       // "DEFAPPVN"
inline constexpr short kApplicationFileName = 102;      // "DEFAPPFN": the library, without extension
inline constexpr short kApplicationDescription = 103;   // "DEFAPPDSC"
inline constexpr short kApplicationCapabilities = 104;  // "DEFAPPCAP"
inline constexpr short kSearchOperator = 105;           // a background search's criterion operator
// The record of an automatically imported file: its upper-cased base name and time.
inline constexpr short kImportedFileName = 110;
inline constexpr short kImportedTime = 111;
// A saved background error (133, the application id, is not written: the item's resource
// type carries it).
inline constexpr short kErrorReturnCode = 130;          // "BKGERRC"
inline constexpr short kErrorOperation = 131;           // "BKGEROP"
inline constexpr short kErrorApplicationOperation = 132;  // "BKGERAO"
inline constexpr short kErrorTimeOccurred = 134;        // "BKGERTM"
inline constexpr short kErrorPrimaryHandle = 135;       // "BKGERPH"
inline constexpr short kErrorSecondaryHandle = 136;     // "BKGERSH"
inline constexpr short kErrorAgentCode = 137;           // "BKGEREC"
inline constexpr short kErrorReasonCode = 138;          // "BKGERRS"
// The root record's list of the work units whose commit was under way.
inline constexpr short kActiveWorkUnits = 153;
// "WUDIDFQM": a managed system's updates carry the client's user id.
inline constexpr short kSessionIdForUpdates = 151;
inline constexpr short kApplicationFunction = 154;
// Filter attributes of a client's read of the audit log: start and end of the range.
inline constexpr short kAuditRangeStart = 160;
inline constexpr short kAuditRangeEnd = 161;
inline constexpr short kAuditOriginalAttributes = 167;  // "AULORIG"
inline constexpr short kAuditNewAttributes = 168;       // "AULNEW"
inline constexpr short kAuditOriginalParent = 169;
inline constexpr short kAuditOriginalConfigSys = 170;
inline constexpr short kAuditNewParent = 171;
inline constexpr short kAuditApplicationId = 172;    // the application of an application record
inline constexpr short kBackupFile = 201;

}  // namespace cmattr
