#pragma once
// Export-file text written by hand, as the export writes it, for tests that place files
// for an import: the portable form of a handle and one image folded into lines.

#include <string>

#include "objectmodel/config_handle.h"

namespace zebtest {

// The handle's export form ("<" numbers each followed by ";" ">").
std::string exportForm(const CMConfigHandle& handle);

// One image folded as the export folds it: 79 characters a line, "C" in front of each
// line that continues, " " in front of the last; lines end with LF.
std::string imageLine(const CMConfigHandle& handle, const CMConfigHandle& parent, int type,
                      const std::string& attributes);

}  // namespace zebtest
