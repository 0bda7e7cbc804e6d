#include "frontend/global_variable_table.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "foundation/return_codes.h"
#include "frontend/column_values.h"
#include "frontend/table_catalogue.h"
#include "host/sqlfront/table_probe.h"
#include "manager/client_port.h"
#include "manager/global_variables.h"
#include "manager/user_session.h"
#include "objectmodel/sym_parm.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

enum Index { kNameIndex = 2, kValueIndex = 3, kDescriptionIndex = 4 };

// The variables a select read, from the first call to the last.
struct VariablesState : ZebRequestState {
  CMSymParmSet variables;
};

const CMSymParmSet* variablesOf(const ZebWorkArea& wa) {
  const auto* state = wa.stateAs<VariablesState>();
  return state != nullptr ? &state->variables : nullptr;
}

// Compares the first 9 bytes of the version text, its NUL included, with the version
// that brought the product-option kind.
bool knowsProductKind(const CMUserSession* session) {
  if (session == nullptr) return true;
  char version[9] = {};
  const std::string& text = session->getClientVersion();
  std::memcpy(version, text.c_str(), strnlen(text.c_str(), sizeof version));
  return std::memcmp(version, zebglvar::kProductKindVersion, sizeof version) >= 0;
}

}  // namespace

const ZebTableBinding& zebglvar::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"VAR_NAME", probe::kTextType, 48},
       {"VAR_VALUE", probe::kTextType, 64},
       {"VAR_DESC_S", probe::kTextType, 64}},
      {{offsetof(ZebGlobalVariableRow, VAR_NAME), 49, probe::kTextType},
       {offsetof(ZebGlobalVariableRow, VAR_VALUE), 65, probe::kTextType},
       {offsetof(ZebGlobalVariableRow, kind), 4, probe::kIntegerType},
       {offsetof(ZebGlobalVariableRow, descriptionResid), 4, probe::kIntegerType},
       {offsetof(ZebGlobalVariableRow, VAR_DESC_S), 65, probe::kTextType}},
      sizeof(ZebGlobalVariableRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebglvar::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "VAR_NAME", "VAR_VALUE", "VAR_KIND",
                          "DESC_RESID", "VAR_DESC_S"});
}

void zebglvar::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.VAR_NAME, *wa, kNameIndex);
  zeb_CopyIndexText(row_.VAR_VALUE, *wa, kValueIndex);
  zeb_CopyIndexText(row_.VAR_DESC_S, *wa, kDescriptionIndex);
  zebtables::setIndexValues(wa);
  if (row_.header.PRB_ACT == 0) {
    row_.header.PRB_ACT = zeb_ActionFromStatementKind(wa->statementKind);
    wa->action = row_.header.PRB_ACT;
  }
}

int zebglvar::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 4;
  wa->rowCounter = 0;
  wa->rowTotal = 1;
  if (wa->action == 3) {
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
  std::memset(row_.VAR_VALUE, 0, sizeof row_.VAR_VALUE);
  std::memset(row_.VAR_DESC_S, 0, sizeof row_.VAR_DESC_S);
  std::strncpy(row_.VAR_NAME, parm.getName(), sizeof row_.VAR_NAME - 1);
  std::strncpy(row_.VAR_VALUE, parm.getValue(), sizeof row_.VAR_VALUE - 1);
  row_.kind = parm.getType();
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
  setStatus(wa->configuration->globalVariables().updateGlobalVariable(
                row_.VAR_NAME, row_.VAR_VALUE, row_.VAR_DESC_S),
            wa);
  return 0;
}
