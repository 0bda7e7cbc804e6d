#include "tests/support/export_file_text.h"

#include "database/export.h"

namespace zebtest {

std::string exportForm(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExportCharSize];
  handle.exportChr(text, sizeof text);
  return text;
}

std::string imageLine(const CMConfigHandle& handle, const CMConfigHandle& parent, int type,
                      const std::string& attributes) {
  const std::string text = exportForm(handle) + "?" + exportForm(parent) + "?" +
                           exportForm(CMConfigHandle()) + "?" + std::to_string(type) + "?0?0?" +
                           attributes;
  std::string lines;
  for (std::size_t at = 0; at < text.size(); at += CMFileExport::kImageCharsPerLine) {
    lines += (text.size() - at > CMFileExport::kImageCharsPerLine ? "C" : " ") +
             text.substr(at, CMFileExport::kImageCharsPerLine) + "\n";
  }
  return lines;
}

}  // namespace zebtest
