/*
 * Answers three tables about configuration items: the errors of a validation, the differences
 * found or resolved by an update, and the results of application functions. zeb_First does the
 * whole work at once. It either moves the outcome into the work area's table state and answers 0
 * with the row total set, or sets the request status and answers with a status row. zeb_Select
 * then reads that state, one row a call, and finds the items again by handle, since they may have
 * gone meanwhile. In the first two tables zeb_MakeEntryCurrent has to choose the error before
 * zeb_Select. zeb_Last drops the state.
 */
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
  // The group object can exist without a usable selection, so its own test decides and its code
  // gives the reason.
  if (!*group) {
    wa.requestStatus = group->code();
    return nullptr;
  }
  return group;
}

// The errors of a validation or an update, and the one the rows stand at.
struct ErrorRows : ZebRequestState {
  // Holds the errors that shown and current point at, so it must stay unchanged and alive as long
  // as they are read.
  CMDefErrorSet errors;
  std::vector<const CMDefError*> shown;  // the errors that give rows, in order
  const CMDefError* current = nullptr;
  bool fresh = false;  // the current error has given no row yet

  // Errors the group made about itself (an unreadable or empty list, a member gone, a
  // scheduled update not made) name a group that is gone before the rows are read: they
  // give no row, and the first one's code is answered. The others are shown.
  unsigned showAllBut(const CMConfigHandle& group) {
    // With errors for the group, for item A and for the group again, only A is shown and the code
    // is the first group error's.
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
}  // namespace

int zebvalid::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  // The group parameter goes before the HANDLE column; either one is read as a member list.
  const char* members = wa->namedParameters[kZebParameterGroup];
  const auto group = makeSelection(*wa, members != nullptr ? members : row_.HANDLE);
  if (group == nullptr) return kZebStatusRow;
  wa->requestStatus = CMReturnCode((*group)->isAuthorizedToAccess(
      CMAuthorizationRequest::kAccessRead, 1, nullptr, CMAuthorizationRequest::kGranularityItem, 1, nullptr));
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  auto rows = std::make_unique<ErrorRows>();
  const bool background = row_.BACKGRND == 1;
  if (background) (*group)->setBackgroundMode(1);
  (*group)->validate(rows->errors, nullptr, CMDefError::kSeverityDefault);
  const std::string scheduled = (*group)->getScheduledActionName();
  const unsigned failed = rows->showAllBut((*group)->getHandle());
  wa->rowTotal = static_cast<std::int32_t>(rows->shown.size());
  wa->rowCounter = 0;
  // The group's own error is answered only when there is no other error to show; otherwise the
  // rows go out and this code is dropped.
  if (failed != 0 && wa->rowTotal == 0) {
    wa->requestStatus = CMReturnCode(failed);
    return kZebStatusRow;
  }
  if (wa->rowTotal != 0) {
    // Moved to the work area because the rows are read in later calls. The total had to be taken
    // before, as rows is null from here on.
    wa->tableState = std::move(rows);
    return 0;
  }
  if (background) zeb_PutText(row_.SUBST_TEXT, scheduled.c_str());
  wa->requestStatus = CMReturnCode(cmrc::wide(background ? kValidationScheduled : kNoValidationErrors));
  return kZebStatusRow;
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
  // An item deleted since the validation leaves a row that gains only the error type, with the
  // not-found status.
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
  // An item in no managed system gives its own name here, while MGSYS_HNDL is left as it was.
  putName(row_.MGSYS_NAME, system != nullptr ? *system : *item);
  zeb_PutText(row_.SUBST_TEXT, error.getSubText()->c_str());
  const CMAttributeErrorSet& differences = *error.getAttributeErrorSet();
  if (differences.entries() != 0) {
    // Only the first attribute error is reported; this table gives one row per error, not per
    // attribute.
    row_.attributeKey = differences.at(0)->getDefinedAttribute()->getFullAttrKey().getFullAttrKey();
  }
  return 0;
}

void zebvalid::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTFL ----

namespace {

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
  // Stays true without a session or a client version, so an unknown client is given continuation
  // rows.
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
  // Returning early leaves both column and flag alone, so one flag can serve two calls: a finished
  // side does not undo what the other set.
  if (!value.pending()) return;
  const std::size_t left = value.text.size() - value.sent;
  // A value of 150 characters with 64 sent has 86 left: this call sends 64 and sets more, the next
  // sends 22 and clears the value.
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
  // Lengths up to 65 keep the text already in the column; from 66 on the value is cut into pieces.
  if (attribute.getValueLength(0) < static_cast<int>(kValuePiece) + 2) return;
  attribute.getValue(pending.text, 0);
  std::memcpy(column, pending.text.data(), kValuePiece);
  column[kValuePiece] = '\0';
  if (!rows.continuationRows) {
    trace("Client level doesn't support multiple discrepancy packets. Discrepancy information is lost.");
    // Emptied so that the value does not count as pending; more stays as it was, and the client
    // gets the first 64 characters only.
    pending.clear();
    return;
  }
  pending.sent = kValuePiece;
  more = 1;
}

}  // namespace

int zebdiscr::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  auto rows = std::make_unique<DiscrepancyRows>();
  if (wa->session != nullptr && !wa->session->getClientVersion().empty()) {
    // The level has 8 characters, so the ninth byte compared is its terminator: 03.60.02 itself
    // passes and 03.60.01 does not. Text order works here as long as the fields are two digits
    // wide.
    rows->continuationRows = std::strncmp(wa->session->getClientVersion().c_str(), kContinuationLevel, 9) >= 0;
  }
  const int kind = row_.RESOLV_TYP;
  const bool background = row_.BACKGRND == 1;
  const char* selection = wa->namedParameters[kZebParameterGroup];
  std::string scheduled;
  unsigned code = 0;
  // Kinds above 8 act on the single item whose handle the group parameter holds; the others take
  // that parameter as a member list.
  if (kind > 8) {
    const CMConfigHandle handle = selection != nullptr ? zeb_HandleOf(selection) : CMConfigHandle();
    if (handle.isNull()) {
      trace("ZEBT099E No Selection List found, Null ParmA");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kSelectionEmpty));
      return kZebStatusRow;
    }
    CMConfigItem* item = zeb_FindItem(*wa, handle);
    if (item == nullptr) {
      trace("ZEBT019E No Items returned from find()");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
      return kZebStatusRow;
    }
    const CMConfigItem* second = nullptr;
    // These kinds work with a second item, so a CMP_HNDL that finds none ends the request before
    // any update.
    if (kind >= 21 && kind <= 24) {
      second = zeb_FindItem(*wa, zeb_HandleOf(row_.CMP_HNDL));
      if (second == nullptr) {
        trace("ZEBT019E No Items returned from find()");
        zebhost::tracePrintf(kZebFrontEndTrace.name(), "Handle is '%s'", row_.CMP_HNDL);
        wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
        return kZebStatusRow;
      }
    }
    code = item->update(rows->errors, kind, second, nullptr, nullptr, nullptr);
    // There is no temporary group here: a null handle leaves out only errors that name no item,
    // and their code is not used.
    rows->showAllBut(CMConfigHandle());
  } else {
    if (selection == nullptr) {
      trace("ZEBT099E No Selection List found, Null ParmA");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kSelectionEmpty));
      return kZebStatusRow;
    }
    const auto group = makeSelection(*wa, selection, wa->namedParameters[kZebParameterVersion]);
    if (group == nullptr) return kZebStatusRow;
    if (background) (*group)->setBackgroundMode(1);
    code = (*group)->update(rows->errors, kind, nullptr, nullptr, nullptr, nullptr);
    // Copied out because the group ends with this block, while the name is needed below for the
    // status row.
    scheduled = (*group)->getScheduledActionName();
    const unsigned failed = rows->showAllBut((*group)->getHandle());
    if (code == 0) code = failed;
  }
  wa->requestStatus = CMReturnCode(code);
  wa->rowTotal = static_cast<std::int32_t>(rows->shown.size());
  wa->rowCounter = 0;
  // The second counter and total belong to the walk through one error's differences, which starts
  // over with the new result.
  wa->secondCounter = 0;
  wa->secondTotal = 0;
  if (wa->rowTotal != 0) {
    // The rows show the errors themselves, so the update's code is dropped and does not stand as
    // their status.
    wa->requestStatus = CMReturnCode(0u);
    wa->tableState = std::move(rows);
    return 0;
  }
  // A failure that left no error is shown in a status row: the request did nothing.
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  // Kind 3 answers 6623 in the background and 6050 otherwise; the other kinds answer 6624 or 6076.
  const std::uint32_t nothing = kind == kCompareKind ? (background ? kCompareScheduled : kNoDiscrepancies)
                                                     : (background ? kResolveScheduled : kNothingToResolve);
  if (background) zeb_PutText(row_.SUBST_TEXT, scheduled.c_str());
  wa->requestStatus = CMReturnCode(cmrc::wide(nothing));
  return kZebStatusRow;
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
    zeb_PutText(row_.ATTR_NAME, rows->attributeName);
    row_.PROPAPPEND = 0;
    // Both sides advance in the same row. With 150 characters defined and 70 actual, the first row
    // sends 64 and 64, the second 64 and 6, the third 22 and nothing, and only the third leaves
    // PROPAPPEND at 0.
    sendPiece(row_.DEF_VALUE, rows->defined, row_.PROPAPPEND);
    sendPiece(row_.ACT_VALUE, rows->actual, row_.PROPAPPEND);
    if (row_.PROPAPPEND == 0) {
      // The difference is complete only now; counting earlier would move on to the next one with
      // pieces still unsent.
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
    zeb_PutText(row_.SUBST_TEXT, error.getSubText()->c_str());
  } else {
    // The item is gone meanwhile: the error still names it.
    zeb_PutHandle(row_.OBJ_HNDL, error.getHandle());
    zeb_PutText(row_.OBJ_NAME, error.getResourceName());
    zeb_PutText(row_.MGSYS_NAME, error.getMgSysName());
    const CMConfigHandle* system = error.getMgSysHandle();
    zeb_PutHandle(row_.MGSYS_HNDL, system != nullptr ? *system : CMConfigHandle());
    row_.objectType = error.getObjectType().getType();
    row_.resourceType = error.getResourceType().getType();
  }
  const CMAttributeError* difference = zeb_CurrentDifference(*wa, error, rows->fresh);
  if (difference == nullptr) return 0;
  const CMAttribute& defined = *difference->getDefinedAttribute();
  const CMAttribute& actual = *difference->getActualAttribute();
  // Both describe calls are handed ATTR_NAME and nameMessage, so what the later one writes there
  // is what stays.
  ZebAttributeNamer(*wa->configuration, defined)
      .describe(defined, row_.ATTR_NAME, row_.DEF_VALUE, &row_.nameMessage, &row_.definedValueMessage);
  // Has to follow describe, since it overwrites the column with the value's first 64 characters
  // when the value is long.
  keepLongValue(defined, row_.DEF_VALUE, *rows, rows->defined, row_.PROPAPPEND);
  ZebAttributeNamer(*wa->configuration, actual)
      .describe(actual, row_.ATTR_NAME, row_.ACT_VALUE, &row_.nameMessage, &row_.actualValueMessage);
  keepLongValue(actual, row_.ACT_VALUE, *rows, rows->actual, row_.PROPAPPEND);
  // 0 here means that each side fits or its rest was given up, so the next call takes the next
  // difference. Otherwise the counter waits and the name and messages are kept for the
  // continuation rows.
  if (row_.PROPAPPEND == 0) {
    ++wa->secondCounter;
  } else {
    rows->nameMessage = row_.nameMessage;
    rows->definedValueMessage = row_.definedValueMessage;
    rows->actualValueMessage = row_.actualValueMessage;
    zeb_PutText(rows->attributeName, row_.ATTR_NAME);
  }
  return 0;
}

void zebdiscr::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTML ----

namespace {
// Lets zeb_First tell a null HANDLE given by the query from no HANDLE at all.
constexpr int kFunctionHandle = zeb_IndexPosition(zebafunc::kColumns, "HANDLE");

struct ResultRows : ZebRequestState {
  CMDefErrorSet results;
};

}  // namespace

int zebafunc::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  const CMAttributeSet input(row_.IN_ATTR, 1);
  auto rows = std::make_unique<ResultRows>();
  const CMConfigHandle handle = zeb_HandleOf(row_.HANDLE);
  const char* selection = wa->namedParameters[kZebParameterGroup];
  unsigned code = 0;
  // A given null HANDLE is the only way past the item: the function then runs on the selection or,
  // without one, through the application registry. Any other HANDLE, or none, has to find an item.
  if (!wa->wasReceived(kFunctionHandle) || !handle.isNull()) {
    CMConfigItem* item = zeb_FindItem(*wa, handle);
    if (item == nullptr) {
      trace("ZEBT019E No Items returned from find()");
      wa->requestStatus = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
      return kZebStatusRow;
    }
    code = item->executeApplicationSpecific(input, rows->results);
  } else if (selection != nullptr) {
    const auto group = makeSelection(*wa, selection);
    if (group == nullptr) return kZebStatusRow;
    code = (*group)->executeApplicationSpecific(input, rows->results);
  } else if (wa->configuration != nullptr) {
    // Reached with neither item nor selection; without a configuration the code stays 0 and only a
    // status row is answered.
    code = wa->configuration->applicationRegistry().executeApplicationSpecific(input, rows->results);
  }
  wa->requestStatus = CMReturnCode(code);
  wa->rowTotal = static_cast<std::int32_t>(rows->results.entries());
  wa->rowCounter = 0;
  // Without results the status row carries the function's code; with results each result's row
  // replaces it by its own.
  if (wa->rowTotal == 0) return kZebStatusRow;
  wa->tableState = std::move(rows);
  return 0;
}

int zebafunc::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* rows = wa->stateAs<ResultRows>();
  // This table keeps no current entry: rowCounter itself is the index, so it is checked at both
  // ends.
  if (rows == nullptr || wa->rowCounter < 0 || static_cast<std::size_t>(wa->rowCounter) >= rows->results.entries()) {
    return 0;
  }
  const auto* result =
      dynamic_cast<const CMApplFunctionResult*>(rows->results.at(static_cast<std::size_t>(wa->rowCounter)));
  // An entry of another kind carries no result: the row keeps the status as it is.
  if (result == nullptr) return 0;
  zeb_PutHandle(row_.RESULT_HNDL, result->getHandle());
  const CMAttributeSet& output = *result->getAttributes();
  // Sent whole or not at all: an output larger than the column leaves OUT_ATTR as it was, and the
  // rest of the row still goes out.
  if (output.getCharAttributeSize() <= static_cast<int>(sizeof row_.OUT_ATTR)) {
    output.getCharAttribute(row_.OUT_ATTR, static_cast<int>(sizeof row_.OUT_ATTR));
  } else {
    trace("ZEBAFUNC table cannot send back out_attr to client - column too small");
  }
  const CMReturnCode code(result->getReturnCode());
  wa->requestStatus = code;
  zeb_PutNumber(row_.RESULT_RC, static_cast<std::int32_t>(code.code()));
  if (const CMConfigItem* item = zeb_FindItem(*wa, result->getHandle())) {
    putName(row_.OBJ_NAME, *item);
    zeb_PutNumber(row_.OBJ_TYPE, item->getType().getType());
    zeb_PutNumber(row_.RES_TYPE, item->getResourceType().getType());
  }
  zeb_PutText(row_.SUBST_TEXT, result->getSubText()->c_str());
  return 0;
}

void zebafunc::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }
