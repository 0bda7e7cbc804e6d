#pragma once
// Export-file text written by hand, as the export writes it, for tests that place files
// for an import: the portable form of a handle and one image folded into lines; a large
// export file written by the export itself, and the images of an export file read back.

#include <filesystem>
#include <string>

#include "objectmodel/config_handle.h"
#include "objectmodel/sym_parm.h"

namespace zebtest {

// The handle's export form ("<" numbers each followed by ";" ">").
std::string exportForm(const CMConfigHandle& handle);

// One image folded as the export folds it: 79 characters a line, "C" in front of each
// line that continues, " " in front of the last; lines end with LF. `basedOn` is the
// handle of the item the image's item is based on (none by default).
std::string imageLine(const CMConfigHandle& handle, const CMConfigHandle& parent, int type,
                      const std::string& attributes, int resourceType = 0,
                      const CMConfigHandle& basedOn = CMConfigHandle());

// An export file of `count` disabled scheduled updates named BULKn, and of `variables`
// as the file's global variables, written where `folder` says; answers its path.
std::string writeBulkExport(const std::string& folder, int count, const CMSymParmSet& variables = CMSymParmSet());

// The record images of an export file, one a line: the header line left out, the folds
// undone (the first column of each line only says whether the image goes on).
std::string exportImages(const std::filesystem::path& path);

}  // namespace zebtest
