#include "frontend/find_table.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "foundation/time.h"
#include "frontend/column_values.h"
#include "manager/background_transaction.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/found_object.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

namespace {

// The scope that searches below the start item too.
constexpr std::int32_t kLowerLevels = 2;
// Found names and users are cut to this many characters.
constexpr int kFoundTextLength = 48;

using Results = std::vector<std::unique_ptr<CMCollectable>>;

// What one request collected, from the first call to the last.
struct FindState : ZebRequestState {
  Results results;
  char transaction[17] = {};  // FUNCTION 1: the new search's handle
  std::int32_t searchStatus = 0;
};

// A text that is a single blank stands for none.
template <std::size_t N>
void clearIfSingleBlank(char (&text)[N]) {
  if (text[0] == ' ' && text[1] == '\0') text[0] = '\0';
}

// A time bound from a host timestamp: none when the text is empty or begins with a blank.
std::optional<CMTime> timeBound(const char* text) {
  if (text[0] == '\0' || text[0] == ' ') return std::nullopt;
  CMTime time(0);
  time.convertFromVTTime(text);
  return time;
}

CMReturnCode widened(unsigned code) {
  return CMReturnCode(code == 0 ? 0u : cmrc::wideIfBare(code));
}

// Takes results until the search has ended. A search holds only so many unread results
// and then waits for a reader, so waiting for its end without reading could wait for ever.
CMBackgroundTransaction::_Status collectToEnd(CMBackgroundTransaction& search, Results& results) {
  for (;;) {
    if (search.getStatus(results, 0, 1) == CMBackgroundTransaction::kComplete)
      return CMBackgroundTransaction::kComplete;
  }
}

// Ends zeb_First with what a search handed over (the request status says how it ended):
// one row per result, or a status row carrying the search status.
int handOver(ZebWorkArea* wa, std::unique_ptr<FindState> state, std::int32_t& searchStatusColumn) {
  searchStatusColumn = state->searchStatus;
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  if (state->results.empty()) {
    wa->requestStatus = CMReturnCode::kNothingFound;
    return kZebStatusRow;
  }
  wa->rowTotal = static_cast<std::int32_t>(state->results.size());
  wa->rowCounter = 1;
  wa->tableState = std::move(state);
  return 0;
}

}  // namespace

void zebfind::setIndexValues(ZebWorkArea* wa) {
  zebtables::setIndexValues(wa);
  clearIfSingleBlank(row_.FIND_NAME);
  clearIfSingleBlank(row_.FIND_USER);
}

int zebfind::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  wa->rowCounter = 0;
  wa->rowTotal = 0;
  switch (row_.FUNCTION) {
    case kStart:
    case kRunToEnd:
      return startSearch(wa);
    case kCollect:
    case kStopAndCollect:
    case kWaitAndCollect:
      return collect(wa);
    default:
      return 0;
  }
}

int zebfind::startSearch(ZebWorkArea* wa) {
  const CMItemMade created = wa->configuration->ports().items().createNewItem(
      {.type = CMObjectType::kBackgroundSearchTransaction, .resourceType = 1, .checkAffinity = true});
  std::unique_ptr<CMConfigItem> item(created.item);
  auto* search = dynamic_cast<CMBackgroundSearchTransaction*>(item.get());
  if (search == nullptr) {
    wa->requestStatus = created.codeOr(CMReturnCode::kOutOfStorage);
    return kZebStatusRow;
  }
  const CMBackgroundSearchTransaction::_Tree tree =
      row_.GRAPH_ID == CMBackgroundSearchTransaction::kPrototypeTree
          ? CMBackgroundSearchTransaction::kPrototypeTree
          : CMBackgroundSearchTransaction::kDefinedTree;
  search->setSearchStart(zeb_HandleOf(row_.HANDLE), tree, row_.FIND_SCOP == kLowerLevels ? 1 : 0);
  const std::optional<CMTime> after = timeBound(row_.FIND_SDAT);
  const std::optional<CMTime> before = timeBound(row_.FIND_EDAT);
  CMAttributeSet filter;
  filter = row_.FIND_FLTR;
  const CMObjectType type(row_.FIND_OBJT);
  const CMResourceType resourceType(row_.FIND_RSCT);
  search->setSearchArguments(row_.FIND_NAME, &type, &resourceType, after ? &*after : nullptr,
                             before ? &*before : nullptr, row_.FIND_USER, &filter);
  wa->requestStatus = widened(search->launch());
  // A failed launch: the search goes with `item`.
  if (wa->requestStatus.code() != 0) return kZebStatusRow;

  auto state = std::make_unique<FindState>();
  if (row_.FUNCTION == kStart) {
    // The session keeps the search from here on; the client collects it later.
    wa->session->keepClientTransaction(search->getHandle());
    zeb_PutHandle(state->transaction, search->getHandle());
    item.release();
    state->searchStatus = 1;
    row_.searchStatus = 1;
    wa->rowTotal = 1;
    wa->rowCounter = 1;
    wa->tableState = std::move(state);
    return 0;
  }
  state->searchStatus = collectToEnd(*search, state->results);
  search->waitUntilComplete();
  wa->requestStatus = widened(search->getCompletionCode());
  item.reset();
  return handOver(wa, std::move(state), row_.searchStatus);
}

int zebfind::collect(ZebWorkArea* wa) {
  const CMConfigHandle handle = zeb_HandleOf(row_.TRAN_HNDL);
  CMUserSession& session = *wa->session;
  // Only the session that started a search reaches it.
  auto* search = session.keepsClientTransaction(handle)
                     ? dynamic_cast<CMBackgroundTransaction*>(zeb_FindItem(*wa, handle))
                     : nullptr;
  if (search == nullptr) {
    session.forgetClientTransaction(handle);
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  auto state = std::make_unique<FindState>();
  if (row_.FUNCTION == kStopAndCollect) search->stop();
  state->searchStatus = row_.FUNCTION == kWaitAndCollect ? collectToEnd(*search, state->results)
                                                         : search->getStatus(state->results, 0, 0);
  if (state->searchStatus == CMBackgroundTransaction::kComplete) {
    search->waitUntilComplete();
    wa->requestStatus = widened(search->getCompletionCode());
    session.forgetClientTransaction(handle);
    delete search;
  }
  return handOver(wa, std::move(state), row_.searchStatus);
}

int zebfind::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* state = wa->stateAs<FindState>();
  const std::size_t entry = static_cast<std::size_t>(wa->rowCounter - 1);
  ++wa->rowCounter;
  if (state == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return 0;
  }
  row_.searchStatus = state->searchStatus;
  if (row_.FUNCTION == kStart) {
    CMCopyText(row_.TRAN_HNDL, sizeof row_.TRAN_HNDL, state->transaction);
    return 0;
  }
  const auto* found = entry < state->results.size()
                          ? dynamic_cast<const CMFoundObject*>(state->results[entry].get())
                          : nullptr;
  if (found == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return 0;
  }
  zeb_PutHandle(row_.FOUND_HNDL, *found);
  CMCopyText(row_.FOUND_NAME, kFoundTextLength + 1, found->getName());
  row_.FOUND_OTYPE = found->getObjectType().getType();
  row_.FOUND_RTYPE = found->getResourceType().getType();
  CMCopyText(row_.FOUND_USER, kFoundTextLength + 1, found->getLastUser());
  found->getLastModificationTime().getVTTime(row_.FOUND_TIME, sizeof row_.FOUND_TIME);
  return 0;
}

void zebfind::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
