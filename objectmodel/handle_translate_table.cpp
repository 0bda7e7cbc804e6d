#include "objectmodel/handle_translate_table.h"

CMConfigHandle CMHandleTranslateTable::translate(const CMConfigHandle& handle) const {
  auto it = table_.find(handle);
  return it == table_.end() ? handle : it->second;
}
