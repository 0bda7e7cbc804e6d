#pragma once
// The catalogue of the framework's message numbers: one name for each number that an
// operation answers, whichever layer answers it. A number here is the bare message
// number (at most 0xFFFF); cmrc::wide widens it into the framework package (0x42 in
// the high half) where the system hands codes out widened, and CMReturnCode's
// constructors widen with these two functions too. CMReturnCode takes every name as its
// own (CMReturnCode::kX). A number that two layers answer has one name here, never a
// second constant beside the class that answers it.

#include <cstdint>

namespace cmrc {

enum _Code : std::uint32_t {
  kSuccess = 0,
  kOwnedAlready = 6000,             // the session could not own an item owned already
  kOwnedByAnother = 6001,           // another session owns the item
  kSourceStale = 6002,              // the source's version does not match
  kVersionMismatch = 6003,          // the item's (or the target's) version does not match
  kProgramException = 6006,
  kNotStored = 6007,                // a database write failed
  kNoConfiguration = 6009,
  kCopyRefused = 6010,              // copy not allowed, or between different types
  kNoWorkUnit = 6011,
  kLockedByScheduledUpdate = 6012,
  kModeForbidsExclusive = 6013,     // the session's user mode allows no exclusive ownership
  kNoDefaultGroup = 6015,          // no default group for a resource could be found or made
  kAutoValidationFailed = 6016,
  kNoResourceName = 6019,
  kNoManagedSystemFound = 6020,     // no managed system above the item
  kBusy = 6024,
  kPrototypeInUse = 6025,
  kNotConfigurationOwner = 6026,    // the session does not own that kind of configuration
  kConfigurationOwned = 6027,       // another session owns the whole configuration
  kOtherRequestsActive = 6028,      // configuration ownership needs the caller's request alone
  kWorkEnded = 6033,                // the work ended before it was done: a shutdown asked for
                                    // or under way, a work unit backed out instead of committed,
                                    // a backup cut short by the database's end
  kGlobalVariableFixed = 6034,      // no such global variable, or one of a kind that cannot change
  kSelectionNoList = 6022,          // a selection's member list cannot be read
  kSelectionEmpty = 6023,           // a selection's member list names no item
  kSelectionListUnreadable = 6029,  // a selection's member list cannot be read for ownership
  kSelectionMemberMissing = 6030,   // a selection names an item no longer in the configuration
  kSelectionNoListForVersions = 6031,  // a selection's version list without a readable member list
  kSelectionVersionCount = 6032,    // a selection's version and member lists differ in length
  kRepairReadRefused = 6039,        // the repair could not read a level of stored records
  kFileNotOpened = 6040,            // a file to be written could not be made (export, backup)
  kPrototypeStillUsed = 6046,
  kActionNotKnown = 6047,          // a client table was asked for an action it does not have
  kItemNotFound = 6048,
  kNoSessionForAccess = 6052,
  kAgentCannotDoThis = 6054,       // the agent does not support the operation
  kNoEnvironment = 6055,           // also: no SQL request to be had for an agent exchange
  kAgentOpenFailed = 6056,        // an agent statement failed to open
  kAgentFailed = 6057,            // the agent answered with a non-zero RC
  kAgentFetchFailed = 6058,       // a fetch of an agent statement failed
  kApplicationNotRegistered = 6059,  // no registered application owns the code an agent
                                     // reply or a managed system names
  kThruSystemNotFound = 6060,      // the system a managed system is reached through is not defined
  kThruSystemNotDirect = 6061,     // that system is itself reached through another
  kNoAgent = 6062,
  kAgentNotOnline = 6063,
  kCannotConnectSystem = 6065,     // bringing a managed system online failed
  kNoActiveSession = 6070,
  kSessionWithoutAffinity = 6071,
  kAffinityNotIncluded = 6072,
  kNotSupported = 6073,             // the base cannot do it; no actual object
  kAttributeNotAvailable = 6074,
  kSelectionMixedApplications = 6077,  // a selection's members belong to different applications
  kDifferentApplications = 6078,
  kNoApplication = 6086,            // no application owns the id or the resource type
  kSourceRefersToTarget = 6090,
  kTargetInsideSource = 6091,
  kAccessRefused = 6095,
  kParentRefusedDelete = 6098,
  kRenameNotAuthorized = 6099,
  kActualDoesNotExist = 6100,
  kDefinedDoesNotExist = 6101,     // an actual resource has no definition
  kDiscrepancies = 6102,
  kUpdateFailed = 6108,
  kNoAgentReply = 6109,             // the agent never replied to a request posted to it
  kActualNotFetched = 6111,
  kDefinitionNotValid = 6113,
  kNotManagedSystem = 6114,
  kNoAgentStatus = 6115,
  kResourceDoesNotExist = 6124,     // an agent found no such actual resource
  kNoActionSet = 6155,
  kNoActionRequest = 6156,
  kDeadlockAverted = 6157,
  kOutOfStorage = 6158,
  kKitOutOfStorage = 6159,
  kDiscoverRefused = 6161,
  kNothingDiscovered = 6162,       // discovery found no new resource
  kAgentLostRequest = 6163,         // the agent reported that it lost what was posted (its RC 445)
  kDynamicNotCreatable = 6164,
  kHeldLockTableFull = 6165,
  kValueNotValid = 6201,
  kNoManagedSystem = 6250,
  kDuplicateResourceName = 6300,   // two resources of one system share a name
  kModifyActualRefused = 6600,
  kModifyRefused = 6601,
  kCannotOwnSource = 6602,
  kCreateFromActualRefused = 6603,
  kCreateRefused = 6605,
  kGlobalVariableAccessRefused = 6607,
  kLogNotOpened = 6610,             // the database log cannot be opened
  kEndOfLog = 6613,                 // the database log's end, or an empty logical record
  kNotLogRecord = 6614,             // a database log record that no writer made
  kNoBaseObject = 6618,
  kValidationFailed = 6620,
  kNothingFound = 6626,             // a search has no result to hand over (yet)
  kBackupDone = 6631,               // a backup answering this has done its work
  kUnknownApplicationFunction = 6632,
  kBackupNotAuthorized = 6633,      // the session has no right to back the database up
  kQuiesceStop = 6710,              // ordinary stop; the only quiesce code that leaves it healthy
  kQuiesceDataBaseError = 6711,
  kQuiesceUnrecoverable = 6712,
  kLogFileNotOpen = 6700,           // a log file of rows (the audit log's) is not open
  kLogFileNotWritten = 6704,        // a row of such a log file could not be written
  kTerminationCodeUnavailable = 6713,  // no stop code was left for the front end
  kNoAnchor = 6714,                 // the front end could not reach or build the configuration
  kQuiesceNoApplication = 6715,     // no configuration application defined
  kQuiesceNodeNotRegistered = 6716,  // the hub refused to register the node
  kNameServiceNotRunning = 6717,
  kImportKeywordUnknown = 6727,     // an imported keyword that the attribute's list lacks
  kImportRefused = 6730,
  kNoParent = 6767,
  kParentChildrenMissing = 6768,
  kNestedPrototype = 6769,
  kNothingToNavigate = 6770,        // an item whose class offers nothing to navigate to
  kNoPrototype = 6782,
  kNothingReverted = 6784,
};

inline constexpr std::uint32_t kFrameworkPackage = 0x42;
inline constexpr std::uint32_t kFrameworkBase = kFrameworkPackage << 16;

// A message number widened into the framework package, as operations hand it out: any
// number but 0.
constexpr std::uint32_t wide(std::uint32_t number) { return number == 0 ? 0u : number + kFrameworkBase; }
// A code as a plain unsigned carries it: widened only when its high half is empty (a
// bare message number); 0, and a code that names its package already, pass unchanged.
constexpr std::uint32_t wideIfBare(std::uint32_t code) {
  return code != 0 && (code >> 16) == 0 ? code + kFrameworkBase : code;
}

}  // namespace cmrc
