/*
 * Reads, defines and deletes global variables through one row layout. A select has zeb_First load
 * the whole set into the work area, and zeb_Select or zeb_SelectAll then fills rows from that set,
 * so the rows of one query come from a single reading. Changes bypass the set: they go straight to
 * the configuration, and setStatus passes on the result.
 */
#include "frontend/global_variable_table.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "foundation/return_codes.h"
#include "frontend/column_values.h"
#include "manager/client_port.h"
#include "manager/global_variables.h"
#include "manager/user_session.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr int kNameIndex = zeb_IndexPosition(zebglvar::kColumns, "VAR_NAME");

// The variables a select read, from the first call to the last.
struct VariablesState : ZebRequestState {
  CMSymParmSet variables;
};

// Null when no select state is parked. Otherwise the pointer reaches into that state and is valid
// only as long as the state is.
const CMSymParmSet* variablesOf(const ZebWorkArea& wa) {
  const auto* state = wa.stateAs<VariablesState>();
  return state != nullptr ? &state->variables : nullptr;
}

// Compares the first 9 bytes of the version text, its NUL included, with the version
// that brought the product-option kind.
bool knowsProductKind(const CMUserSession* session) {
  // Without a session there is no version to compare, so the kind is shown unchanged.
  if (session == nullptr) return true;
  char version[9] = {};
  const std::string& text = session->getClientVersion();
  // The zeroed buffer pads short texts. "03.40.00" sorts below "03.50.00" at its fourth character
  // and gives false, an equal text gives true, and an empty one gives false.
  std::memcpy(version, text.c_str(), strnlen(text.c_str(), sizeof version));
  return std::memcmp(version, zebglvar::kProductKindVersion, sizeof version) >= 0;
}

}  // namespace

int zebglvar::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  // The counter starts at 0 because zeb_SelectAll uses it directly as an index: five variables
  // give a total of 5 and entries 0 to 4. When VAR_NAME was received the total stays 1, even if no
  // variable has that name.
  wa->rowCounter = 0;
  wa->rowTotal = 1;
  if (wa->action == kZebActionSelect) {
    auto state = std::make_unique<VariablesState>();
    wa->configuration->globalVariables().getSymParms(state->variables, nullptr);
    if (!wa->wasReceived(kNameIndex))
      wa->rowTotal = static_cast<std::int32_t>(state->variables.entries());
    wa->tableState = std::move(state);
  }
  return 0;
}

void zebglvar::describe(const CMSymParm& parm, const ZebWorkArea& wa) {
  // The row describes the variable, not what the query sent besides its name.
  std::memset(row_.VAR_NAME, 0, sizeof row_.VAR_NAME);
  // Clearing also supplies the final NUL, as the strncpy calls below stop one byte short of each
  // column.
  std::memset(row_.VAR_VALUE, 0, sizeof row_.VAR_VALUE);
  std::memset(row_.VAR_DESC_S, 0, sizeof row_.VAR_DESC_S);
  std::strncpy(row_.VAR_NAME, parm.getName(), sizeof row_.VAR_NAME - 1);
  std::strncpy(row_.VAR_VALUE, parm.getValue(), sizeof row_.VAR_VALUE - 1);
  row_.kind = parm.getType();
  // Only the reported kind changes. The tests below use the variable's real type, so a product
  // option shown as a user variable still gets no user description.
  if (row_.kind == CMSymParm::kProductOption && !knowsProductKind(wa.session))
    row_.kind = CMSymParm::kUserParm;
  if (parm.getType() == CMSymParm::kSystemParm) {
    row_.descriptionResid = static_cast<std::int32_t>(parm.getDescriptionResid());
  }
  if (parm.getType() == CMSymParm::kUserParm) {
    std::strncpy(row_.VAR_DESC_S, parm.getUserParmDescription(), sizeof row_.VAR_DESC_S - 1);
  }
}

int zebglvar::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  if (const CMSymParmSet* variables = variablesOf(*wa)) {
    if (const CMSymParm* parm = variables->findSymbolName(row_.VAR_NAME)) {
      describe(*parm, *wa);
    }
  }
  return 0;
}

int zebglvar::zeb_SelectAll(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  const CMSymParmSet* variables = variablesOf(*wa);
  const auto entry = static_cast<std::size_t>(wa->rowCounter);
  // An entry past the end leaves the row as it was received, with status 0.
  if (variables == nullptr || entry >= variables->entries()) return 0;
  describe(*variables->at(entry), *wa);
  return 0;
}

int zebglvar::zeb_Delete(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  setStatus(wa->configuration->globalVariables().deleteGlobalVariable(row_.VAR_NAME), wa);
  return 0;
}

int zebglvar::zeb_Insert(ZebWorkArea* wa) {
  return define(wa);
}

int zebglvar::zeb_Update(ZebWorkArea* wa) {
  return define(wa);
}

int zebglvar::define(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  // One call serves insert and update, so neither depends on whether the name exists already. A
  // failure shows in the status set here, not in the returned 0.
  setStatus(wa->configuration->globalVariables().updateGlobalVariable(
                row_.VAR_NAME, row_.VAR_VALUE, row_.VAR_DESC_S),
            wa);
  return 0;
}
