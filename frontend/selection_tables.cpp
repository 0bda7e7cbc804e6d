#include "frontend/selection_tables.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agents/selection_group.h"
#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "frontend/anchor.h"
#include "frontend/attribute_namer.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "frontend/table_catalogue.h"
#include "host/sqlfront/table_probe.h"
#include "host/trace.h"
#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "objectmodel/result_object.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

// Status numbers of the tables' own status rows (answered widened).
constexpr std::uint32_t kNoValidationErrors = 6049;
constexpr std::uint32_t kNoDiscrepancies = 6050;
constexpr std::uint32_t kNothingToResolve = 6076;
constexpr std::uint32_t kValidationScheduled = 6622;
constexpr std::uint32_t kCompareScheduled = 6623;
constexpr std::uint32_t kResolveScheduled = 6624;

constexpr int kCompareKind = 3;
// Continuation rows carry 64 characters of a value each.
constexpr std::size_t kValuePiece = 64;
// The lowest client level that takes continuation rows (compared over 9 bytes).
constexpr const char* kContinuationLevel = "03.60.02";

template <std::size_t N>
void putText(char (&column)[N], const char* text) {
  CMCopyText(column, static_cast<int>(N), text != nullptr ? text : "");
}

template <std::size_t N>
void putName(char (&column)[N], const CMConfigItem& item) {
  item.getName(column, static_cast<int>(N));
}

void trace(const char* line) { zebhost::tracePrintf(kZebFrontEndTrace.name(), "%s", line); }

// The selection of a request: the temporary group over the member list, or null with the
// request status set to why it could not be made.
std::unique_ptr<CMTemporarySelectionGroup> makeSelection(ZebWorkArea& wa, const char* members,
                                                         const char* versions = nullptr) {
  if (wa.configuration == nullptr) {
    wa.requestStatus = CMReturnCode(cmrc::wide(cmrc::kNoConfiguration));
    return nullptr;
  }
  auto group = std::make_unique<CMTemporarySelectionGroup>(wa.configuration->ports(), members, versions);
  if (!*group) {
    wa.requestStatus = group->code();
    return nullptr;
  }
  return group;
}

// The errors of a validation or an update, and the one the rows stand at.
struct ErrorRows : ZebRequestState {
  CMDefErrorSet errors;
  std::vector<const CMDefError*> shown;  // the errors that give rows, in order
  const CMDefError* current = nullptr;
  bool fresh = false;  // the current error has given no row yet

  // Errors the group made about itself (an unreadable or empty list, a member gone, a
  // scheduled update not made) name a group that is gone before the rows are read: they
  // give no row, and the first one's code is answered. The others are shown.
  unsigned showAllBut(const CMConfigHandle& group) {
    unsigned code = 0;
    for (std::size_t i = 0; i < errors.entries(); ++i) {
      const auto* error = dynamic_cast<const CMDefError*>(errors.at(i));
      if (error == nullptr) continue;
      if (!(error->getHandle() == group)) {
        shown.push_back(error);
      } else if (code == 0) {
        code = error->getErrorType();
      }
    }
    return code;
  }
  const CMDefError* at(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= shown.size()) return nullptr;
    return shown[static_cast<std::size_t>(index)];
  }
};

}  // namespace

// ---- ZEBCVTEL ----

namespace {
enum ValidationIndex { kValidHandle = 2, kValidBackground = 3 };
}  // namespace

const ZebTableBinding& zebvalid::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"HANDLE", probe::kTextType, 16}, {"BACKGRND", probe::kIntegerType, 4}},
      {{offsetof(ZebValidationRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebValidationRow, MGSYS_HNDL), 17, probe::kTextType},
       {offsetof(ZebValidationRow, OBJ_NAME), 49, probe::kTextType},
       {offsetof(ZebValidationRow, objectType), 4, probe::kIntegerType},
       {offsetof(ZebValidationRow, errorType), 4, probe::kIntegerType},
       {offsetof(ZebValidationRow, MGSYS_NAME), 49, probe::kTextType},
       {offsetof(ZebValidationRow, resourceType), 4, probe::kIntegerType},
       {offsetof(ZebValidationRow, BACKGRND), 4, probe::kIntegerType},
       {offsetof(ZebValidationRow, SUBST_TEXT), 257, probe::kTextType},
       {offsetof(ZebValidationRow, OBJ_HNDL), 17, probe::kTextType},
       {offsetof(ZebValidationRow, attributeKey), 4, probe::kIntegerType}},
      sizeof(ZebValidationRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebvalid::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "HANDLE", "MGSYS_HNDL", "OBJ_NAME", "OBJ_TYPE",
                          "ERROR_TYPE", "MGSYS_NAME", "RES_TYPE", "BACKGRND", "SUBST_TEXT", "OBJ_HNDL", "ATTR_KEY"});
}

void zebvalid::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.HANDLE, *wa, kValidHandle);
  row_.BACKGRND = wa->indexInteger(kValidBackground);
  zebtables::setIndexValues(wa);
}

int zebvalid::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 4;
  const char* members = wa->namedParameters[kZebParameterGroup];
  const auto group = makeSelection(*wa, members != nullptr ? members : row_.HANDLE);
  if (group == nullptr) return 4;
  wa->requestStatus = CMReturnCode((*group)->isAuthorizedToAccess(
      CMAuthorizationRequest::kAccessRead, 1, nullptr, CMAuthorizationRequest::kGranularityItem, 1, nullptr));
  if (wa->requestStatus.code() != 0) return 4;
  auto rows = std::make_unique<ErrorRows>();
  const bool background = row_.BACKGRND == 1;
  if (background) (*group)->setBackgroundMode(1);
  (*group)->validate(rows->errors, nullptr, CMDefError::kSeverityDefault);
  const std::string scheduled = (*group)->getScheduledActionName();
  const unsigned failed = rows->showAllBut((*group)->getHandle());
  wa->rowTotal = static_cast<std::int32_t>(rows->shown.size());
  wa->rowCounter = 0;
  if (failed != 0 && wa->rowTotal == 0) {
    wa->requestStatus = CMReturnCode(failed);
    return 4;
  }
  if (wa->rowTotal != 0) {
    wa->tableState = std::move(rows);
    return 0;
  }
  if (background) putText(row_.SUBST_TEXT, scheduled.c_str());
  wa->requestStatus = CMReturnCode(cmrc::wide(background ? kValidationScheduled : kNoValidationErrors));
  return 4;
}

void zebvalid::zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) {
  if (auto* rows = wa->stateAs<ErrorRows>()) rows->current = rows->at(index);
}

int zebvalid::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* rows = wa->stateAs<ErrorRows>();
  if (rows == nullptr || rows->current == nullptr) return 0;
  const CMDefError& error = *rows->current;
  row_.errorType = static_cast<std::int32_t>(error.getErrorType());
  const CMConfigItem* item = zeb_FindItem(*wa, error.getHandle());
  if (item == nullptr) {
    wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
    return 0;
  }
  putName(row_.OBJ_NAME, *item);
  row_.objectType = item->getType().getType();
  row_.resourceType = item->getResourceType().getType();
  zeb_PutHandle(row_.OBJ_HNDL, item->getHandle());
  const CMConfigItem* system = item->findManagedSystemItem();
  if (system != nullptr) zeb_PutHandle(row_.MGSYS_HNDL, system->getHandle());
  putName(row_.MGSYS_NAME, system != nullptr ? *system : *item);
  putText(row_.SUBST_TEXT, error.getSubText()->c_str());
  const CMAttributeErrorSet& differences = *error.getAttributeErrorSet();
  if (differences.entries() != 0) {
    row_.attributeKey = differences.at(0)->getDefinedAttribute()->getFullAttrKey().getFullAttrKey();
  }
  return 0;
}

void zebvalid::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTFL ----

namespace {

enum DiscrepancyIndex {
  kDiscrHandle = 2,
  kResolveKind = 3,
  kSystemName = 4,
  kVersion = 5,
  kDiscrBackground = 6,
  kPropertyAppend = 7,
  kCompareHandle = 8,
};

// A value longer than its column: what is still to be sent of it.
struct PendingValue {
  std::string text;
  std::size_t sent = 0;
  bool pending() const { return sent < text.size(); }
  void clear() {
    text.clear();
    sent = 0;
  }
};

struct DiscrepancyRows : ErrorRows {
  bool continuationRows = true;
  PendingValue defined;
  PendingValue actual;
  // What the first row of the difference carried, repeated in its continuation rows.
  std::int32_t nameMessage = 0;
  std::int32_t definedValueMessage = 0;
  std::int32_t actualValueMessage = 0;
  char attributeName[65] = {};
};

template <std::size_t N>
void sendPiece(char (&column)[N], PendingValue& value, std::int32_t& more) {
  static_assert(N > kValuePiece);
  if (!value.pending()) return;
  const std::size_t left = value.text.size() - value.sent;
  const std::size_t piece = left > kValuePiece ? kValuePiece : left;
  std::memcpy(column, value.text.data() + value.sent, piece);
  column[piece] = '\0';
  value.sent += piece;
  if (value.pending()) {
    more = 1;
  } else {
    value.clear();
  }
}

// The value of a difference's side that does not fit its column: its first 64
// characters go in the first row (an application may render nothing for a value it
// cannot fit), the rest is kept for continuation rows when the client takes them and
// lost otherwise.
template <std::size_t N>
void keepLongValue(const CMAttribute& attribute, char (&column)[N], DiscrepancyRows& rows, PendingValue& pending,
                   std::int32_t& more) {
  static_assert(N > kValuePiece);
  if (attribute.getValueLength(0) < static_cast<int>(kValuePiece) + 2) return;
  attribute.getValue(pending.text, 0);
  std::memcpy(column, pending.text.data(), kValuePiece);
  column[kValuePiece] = '\0';
  if (!rows.continuationRows) {
    trace("Client level doesn't support multiple discrepancy packets. Discrepancy information is lost.");
    pending.clear();
    return;
  }
  pending.sent = kValuePiece;
  more = 1;
}

}  // namespace

const ZebTableBinding& zebdiscr::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"HANDLE", probe::kTextType, 16},
       {"RESOLV_TYP", probe::kIntegerType, 4},
       {"MGSYS_NAME", probe::kTextType, 48},
       {"VERS", probe::kIntegerType, 4},
       {"BACKGRND", probe::kIntegerType, 4},
       {"PROPAPPEND", probe::kIntegerType, 4},
       {"CMP_HNDL", probe::kTextType, 16}},
      {{offsetof(ZebDiscrepancyRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, RESOLV_TYP), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, MGSYS_NAME), 49, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, MGSYS_HNDL), 17, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, OBJ_HNDL), 17, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, OBJ_NAME), 49, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, objectType), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, errorType), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, ATTR_NAME), 65, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, DEF_VALUE), 65, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, ACT_VALUE), 65, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, version), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, VERS), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, nameMessage), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, definedValueMessage), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, actualValueMessage), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, resourceType), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, BACKGRND), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, SUBST_TEXT), 257, probe::kTextType},
       {offsetof(ZebDiscrepancyRow, PROPAPPEND), 4, probe::kIntegerType},
       {offsetof(ZebDiscrepancyRow, CMP_HNDL), 17, probe::kTextType}},
      sizeof(ZebDiscrepancyRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebdiscr::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT",       "USER_HNDL",     "STATUS",     "HANDLE",     "RESOLV_TYP", "MGSYS_NAME",
                          "MGSYS_HNDL",    "OBJ_HNDL",      "OBJ_NAME",   "OBJ_TYPE",   "ERROR_TYPE", "ATTR_NAME",
                          "DEF_VALUE",     "ACT_VALUE",     "OBJ_VERSION", "VERS",      "NAME_MSG",   "DEF_VALUE_MSG",
                          "ACT_VALUE_MSG", "RES_TYPE",      "BACKGRND",   "SUBST_TEXT", "PROPAPPEND", "CMP_HNDL"});
}

void zebdiscr::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.HANDLE, *wa, kDiscrHandle);
  row_.RESOLV_TYP = wa->indexInteger(kResolveKind);
  zeb_CopyIndexText(row_.MGSYS_NAME, *wa, kSystemName);
  row_.VERS = wa->indexInteger(kVersion);
  row_.BACKGRND = wa->indexInteger(kDiscrBackground);
  row_.PROPAPPEND = wa->indexInteger(kPropertyAppend);
  zeb_CopyIndexText(row_.CMP_HNDL, *wa, kCompareHandle);
  zebtables::setIndexValues(wa);
}

int zebdiscr::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 4;
  auto rows = std::make_unique<DiscrepancyRows>();
  if (wa->session != nullptr && !wa->session->getClientVersion().empty()) {
    rows->continuationRows = std::strncmp(wa->session->getClientVersion().c_str(), kContinuationLevel, 9) >= 0;
  }
  const int kind = row_.RESOLV_TYP;
  const bool background = row_.BACKGRND == 1;
  const char* selection = wa->namedParameters[kZebParameterGroup];
  std::string scheduled;
  unsigned code = 0;
  if (kind > 8) {
    const CMConfigHandle handle = selection != nullptr ? zeb_HandleOf(selection) : CMConfigHandle();
    if (handle.isNull()) {
      trace("ZEBT099E No Selection List found, Null ParmA");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kSelectionEmpty));
      return 4;
    }
    CMConfigItem* item = zeb_FindItem(*wa, handle);
    if (item == nullptr) {
      trace("ZEBT019E No Items returned from find()");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
      return 4;
    }
    const CMConfigItem* second = nullptr;
    if (kind >= 21 && kind <= 24) {
      second = zeb_FindItem(*wa, zeb_HandleOf(row_.CMP_HNDL));
      if (second == nullptr) {
        trace("ZEBT019E No Items returned from find()");
        zebhost::tracePrintf(kZebFrontEndTrace.name(), "Handle is '%s'", row_.CMP_HNDL);
        wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
        return 4;
      }
    }
    code = item->update(rows->errors, kind, second, nullptr, nullptr, nullptr);
    rows->showAllBut(CMConfigHandle());
  } else {
    if (selection == nullptr) {
      trace("ZEBT099E No Selection List found, Null ParmA");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kSelectionEmpty));
      return 4;
    }
    const auto group = makeSelection(*wa, selection, wa->namedParameters[kZebParameterVersion]);
    if (group == nullptr) return 4;
    if (background) (*group)->setBackgroundMode(1);
    code = (*group)->update(rows->errors, kind, nullptr, nullptr, nullptr, nullptr);
    scheduled = (*group)->getScheduledActionName();
    const unsigned failed = rows->showAllBut((*group)->getHandle());
    if (code == 0) code = failed;
  }
  wa->requestStatus = CMReturnCode(code);
  wa->rowTotal = static_cast<std::int32_t>(rows->shown.size());
  wa->rowCounter = 0;
  wa->secondCounter = 0;
  wa->secondTotal = 0;
  if (wa->rowTotal != 0) {
    wa->requestStatus = CMReturnCode(0u);
    wa->tableState = std::move(rows);
    return 0;
  }
  // A failure that left no error is shown in a status row: the request did nothing.
  if (wa->requestStatus.code() != 0) return 4;
  const std::uint32_t nothing = kind == kCompareKind ? (background ? kCompareScheduled : kNoDiscrepancies)
                                                     : (background ? kResolveScheduled : kNothingToResolve);
  if (background) putText(row_.SUBST_TEXT, scheduled.c_str());
  wa->requestStatus = CMReturnCode(cmrc::wide(nothing));
  return 4;
}

void zebdiscr::zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) {
  auto* rows = wa->stateAs<DiscrepancyRows>();
  if (rows == nullptr) return;
  rows->current = rows->at(index);
  rows->fresh = true;
}

int zebdiscr::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* rows = wa->stateAs<DiscrepancyRows>();
  if (rows == nullptr || rows->current == nullptr) return 0;
  if (rows->continuationRows && (rows->defined.pending() || rows->actual.pending())) {
    row_.nameMessage = rows->nameMessage;
    row_.definedValueMessage = rows->definedValueMessage;
    row_.actualValueMessage = rows->actualValueMessage;
    putText(row_.ATTR_NAME, rows->attributeName);
    row_.PROPAPPEND = 0;
    sendPiece(row_.DEF_VALUE, rows->defined, row_.PROPAPPEND);
    sendPiece(row_.ACT_VALUE, rows->actual, row_.PROPAPPEND);
    if (row_.PROPAPPEND == 0) {
      ++wa->secondCounter;
      rows->nameMessage = rows->definedValueMessage = rows->actualValueMessage = 0;
      rows->attributeName[0] = '\0';
    }
    return 0;
  }
  const CMDefError& error = *rows->current;
  row_.errorType = static_cast<std::int32_t>(error.getErrorType());
  row_.PROPAPPEND = 0;
  if (const CMConfigItem* item = zeb_FindItem(*wa, error.getHandle())) {
    zeb_PutHandle(row_.OBJ_HNDL, item->getHandle());
    putName(row_.OBJ_NAME, *item);
    row_.objectType = item->getType().getType();
    row_.resourceType = item->getResourceType().getType();
    row_.version = static_cast<std::int32_t>(item->getVersionNumber());
    const CMConfigItem* system = item->findManagedSystemItem();
    row_.MGSYS_NAME[0] = '\0';
    if (system != nullptr) putName(row_.MGSYS_NAME, *system);
    zeb_PutHandle(row_.MGSYS_HNDL, system != nullptr ? system->getHandle() : item->getHandle());
    putText(row_.SUBST_TEXT, error.getSubText()->c_str());
  } else {
    // The item is gone meanwhile: the error still names it.
    zeb_PutHandle(row_.OBJ_HNDL, error.getHandle());
    putText(row_.OBJ_NAME, error.getResourceName());
    putText(row_.MGSYS_NAME, error.getMgSysName());
    const CMConfigHandle* system = error.getMgSysHandle();
    zeb_PutHandle(row_.MGSYS_HNDL, system != nullptr ? *system : CMConfigHandle());
    row_.objectType = error.getObjectType().getType();
    row_.resourceType = error.getResourceType().getType();
  }
  const CMAttributeErrorSet& differences = *error.getAttributeErrorSet();
  if (rows->fresh) {
    rows->fresh = false;
    wa->secondTotal = static_cast<std::int32_t>(differences.entries());
    wa->secondCounter = 0;
  }
  if (wa->secondCounter >= wa->secondTotal || wa->configuration == nullptr) return 0;
  const CMAttributeError& difference = *differences.at(static_cast<std::size_t>(wa->secondCounter));
  const CMAttribute& defined = *difference.getDefinedAttribute();
  const CMAttribute& actual = *difference.getActualAttribute();
  ZebAttributeNamer(*wa->configuration, defined)
      .describe(defined, row_.ATTR_NAME, row_.DEF_VALUE, &row_.nameMessage, &row_.definedValueMessage);
  keepLongValue(defined, row_.DEF_VALUE, *rows, rows->defined, row_.PROPAPPEND);
  ZebAttributeNamer(*wa->configuration, actual)
      .describe(actual, row_.ATTR_NAME, row_.ACT_VALUE, &row_.nameMessage, &row_.actualValueMessage);
  keepLongValue(actual, row_.ACT_VALUE, *rows, rows->actual, row_.PROPAPPEND);
  if (row_.PROPAPPEND == 0) {
    ++wa->secondCounter;
  } else {
    rows->nameMessage = row_.nameMessage;
    rows->definedValueMessage = row_.definedValueMessage;
    rows->actualValueMessage = row_.actualValueMessage;
    putText(rows->attributeName, row_.ATTR_NAME);
  }
  return 0;
}

void zebdiscr::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTML ----

namespace {
enum FunctionIndex { kFunctionHandle = 2, kInputAttributes = 3 };

struct ResultRows : ZebRequestState {
  CMDefErrorSet results;
};

template <std::size_t N>
void putNumber(char (&column)[N], long value) {
  // Cut to the column, as the column's readers take it.
  char digits[24];
  const std::size_t length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  const std::size_t kept = std::min(length, N - 1);
  std::memcpy(column, digits, kept);
  column[kept] = '\0';
}
}  // namespace

const ZebTableBinding& zebafunc::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"HANDLE", probe::kTextType, 16}, {"IN_ATTR", probe::kTextType, 1024}},
      {{offsetof(ZebApplicationFunctionRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, IN_ATTR), 1025, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, RESULT_HNDL), 17, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, OUT_ATTR), 1025, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, OBJ_NAME), 101, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, RESULT_RC), 9, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, OBJ_TYPE), 9, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, RES_TYPE), 9, probe::kTextType},
       {offsetof(ZebApplicationFunctionRow, SUBST_TEXT), 257, probe::kTextType}},
      sizeof(ZebApplicationFunctionRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebafunc::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "HANDLE", "IN_ATTR", "RESULT_HNDL", "OUT_ATTR", "OBJ_NAME",
                          "RESULT_RC", "OBJ_TYPE", "RES_TYPE", "SUBST_TEXT"});
}

void zebafunc::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.HANDLE, *wa, kFunctionHandle);
  zeb_CopyIndexText(row_.IN_ATTR, *wa, kInputAttributes);
  zebtables::setIndexValues(wa);
}

int zebafunc::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 4;
  const CMAttributeSet input(row_.IN_ATTR, 1);
  auto rows = std::make_unique<ResultRows>();
  const CMConfigHandle handle = zeb_HandleOf(row_.HANDLE);
  const char* selection = wa->namedParameters[kZebParameterGroup];
  unsigned code = 0;
  if (!wa->wasReceived(kFunctionHandle) || !handle.isNull()) {
    CMConfigItem* item = zeb_FindItem(*wa, handle);
    if (item == nullptr) {
      trace("ZEBT019E No Items returned from find()");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
      return 4;
    }
    code = item->executeApplicationSpecific(input, rows->results);
  } else if (selection != nullptr) {
    const auto group = makeSelection(*wa, selection);
    if (group == nullptr) return 4;
    code = (*group)->executeApplicationSpecific(input, rows->results);
  } else if (wa->configuration != nullptr) {
    code = wa->configuration->applicationRegistry().executeApplicationSpecific(input, rows->results);
  }
  wa->requestStatus = CMReturnCode(code);
  wa->rowTotal = static_cast<std::int32_t>(rows->results.entries());
  wa->rowCounter = 0;
  if (wa->rowTotal == 0) return 4;
  wa->tableState = std::move(rows);
  return 0;
}

int zebafunc::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* rows = wa->stateAs<ResultRows>();
  if (rows == nullptr || wa->rowCounter < 0 || static_cast<std::size_t>(wa->rowCounter) >= rows->results.entries()) {
    return 0;
  }
  const auto* result =
      dynamic_cast<const CMApplFunctionResult*>(rows->results.at(static_cast<std::size_t>(wa->rowCounter)));
  // An entry of another kind carries no result: the row keeps the status as it is.
  if (result == nullptr) return 0;
  zeb_PutHandle(row_.RESULT_HNDL, result->getHandle());
  const CMAttributeSet& output = *result->getAttributes();
  if (output.getCharAttributeSize() <= static_cast<int>(sizeof row_.OUT_ATTR)) {
    output.getCharAttribute(row_.OUT_ATTR, static_cast<int>(sizeof row_.OUT_ATTR));
  } else {
    trace("ZEBAFUNC table cannot send back out_attr to client - column too small");
  }
  const CMReturnCode code(result->getReturnCode());
  wa->requestStatus = code;
  putNumber(row_.RESULT_RC, static_cast<std::int32_t>(code.code()));
  if (const CMConfigItem* item = zeb_FindItem(*wa, result->getHandle())) {
    putName(row_.OBJ_NAME, *item);
    putNumber(row_.OBJ_TYPE, item->getType().getType());
    putNumber(row_.RES_TYPE, item->getResourceType().getType());
  }
  putText(row_.SUBST_TEXT, result->getSubText()->c_str());
  return 0;
}

void zebafunc::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }
