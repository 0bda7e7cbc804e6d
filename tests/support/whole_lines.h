#pragma once
// The lines of a file that a killed writer may have left half written: only lines that
// end with their line feed count. The crash test's children append one line per
// committed unit; a kill in the middle of that write leaves a last line without its line
// feed, whose digits would read as another unit number or a cut handle.

#include <string>
#include <vector>

namespace zebtest {

// The whole lines of the file at `path`, without their line feeds; none for a missing
// file.
std::vector<std::string> wholeLines(const std::string& path);

}  // namespace zebtest
