#include "frontend/item_action_table.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>

#include "foundation/return_codes.h"
#include "frontend/column_values.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"

namespace {

// Items of this object type carry no resource type and no authority string.
constexpr int kUntypedObject = 3;

// The handles of the subtree still to be listed, from the first call to the last.
struct SubtreeState : ZebRequestState {
  std::deque<CMConfigHandle> handles;
};

// Appends the handles of the item's descendants, each child followed by its own.
void appendDescendants(CMConfigItem& item, std::deque<CMConfigHandle>& handles) {
  if (item.getNumberChildren() == 0) return;
  // Held while the walk goes down, so no child leaves the set under it.
  CMItemHold hold(item, kLockShared);
  const CMConfigItemSet* children = item.getChildren(1, nullptr);
  if (children == nullptr) return;
  for (CMConfigItem* child : *children) {
    handles.push_back(child->getHandle());
    appendDescendants(*child, handles);
  }
}

unsigned accessCode(CMConfigItem& item, CMAuthorizationRequest::_TypeOfAccessRequired access,
                    int recurse) {
  return item.isAuthorizedToAccess(access, recurse, nullptr,
                                   CMAuthorizationRequest::kGranularityItem, 0, nullptr);
}

}  // namespace

int zebadap::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->rowCounter = 0;
  wa->rowTotal = 0;
  // A refused session is told in one row, as every other table tells it.
  if (wa->requestStatus.code() != 0) {
    wa->rowTotal = 1;
    wa->rowCounter = 1;
    return kZebStatusRow;
  }
  if (row_.header.PRB_ACT != kResetExists && row_.header.PRB_ACT != kListAuthorities) return 0;
  wa->rowTotal = 1;
  wa->rowCounter = 1;
  CMConfigItem* root = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  if (root == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return 0;
  }
  if (row_.header.PRB_ACT == kListAuthorities) {
    auto state = std::make_unique<SubtreeState>();
    state->handles.push_back(root->getHandle());
    appendDescendants(*root, state->handles);
    wa->rowTotal = static_cast<std::int32_t>(state->handles.size());
    wa->tableState = std::move(state);
  }
  return 0;
}

bool zebadap::describe(CMConfigItem& item) {
  std::memset(row_.ITEM_NAME, 0, sizeof row_.ITEM_NAME);
  std::memset(row_.AUTH_STRING, 0, sizeof row_.AUTH_STRING);
  row_.resourceType = 0;
  zeb_PutHandle(row_.ITEM_HNDL, item.getHandle());
  item.getName(row_.ITEM_NAME, sizeof row_.ITEM_NAME);
  row_.objectType = item.getType().getType();
  if (row_.objectType == kUntypedObject) return false;
  row_.resourceType = item.getResourceType().getType();
  // An item the session may not read is not shown, nor is what protects it.
  if (accessCode(item, CMAuthorizationRequest::kAccessRead, 0) != 0) return false;
  item.getAuthString(row_.AUTH_STRING, sizeof row_.AUTH_STRING);
  return row_.AUTH_STRING[0] != '\0';
}

int zebadap::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() == 0 && row_.header.PRB_ACT == kListAuthorities)
    return nextAuthority(wa);
  if (wa->requestStatus.code() == 0) resetSubtree(wa);
  // The one row of the request: the next call ends it.
  ++wa->rowCounter;
  return 0;
}

void zebadap::resetSubtree(ZebWorkArea* wa) {
  CMConfigItem* root = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  if (root == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
  } else if (const unsigned refused = accessCode(*root, CMAuthorizationRequest::kAccessModify, 1)) {
    setStatus(refused, wa);
  } else {
    setStatus(root->resetExistsAll(nullptr), wa);
  }
}

int zebadap::nextAuthority(ZebWorkArea* wa) {
  SubtreeState* state = wa->stateAs<SubtreeState>();
  if (state == nullptr) {
    // No list: HANDLE named no item.
    wa->requestStatus = CMReturnCode::kItemNotFound;
    ++wa->rowCounter;
    return 0;
  }
  for (;;) {
    if (state->handles.empty()) {
      wa->rowCounter = wa->rowTotal + 1;
      return kZebNoMoreRows;
    }
    const CMConfigHandle handle = state->handles.front();
    state->handles.pop_front();
    ++wa->rowCounter;
    // An item gone since the list was made is passed over.
    CMConfigItem* item = zeb_FindItem(*wa, handle);
    if (item != nullptr && describe(*item)) return 0;
  }
}

void zebadap::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
