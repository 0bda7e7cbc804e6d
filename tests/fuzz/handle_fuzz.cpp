// Handle texts from outside, in both forms, and handles of any eight bytes: nothing may
// crash or overrun. The hexadecimal form gives back the same bytes; an export form
// that reads, written and read again, writes the same text; a handle whose export
// reads back keeps its text from the first reading on, and handles as this system makes them keep
// their eight bytes; the unpacking operations answer for any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objectmodel/config_handle.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string exportOf(const CMConfigHandle& h) {
  char buf[CMConfigHandle::kExportCharSize + 1];
  std::memset(buf, 'x', sizeof buf);
  h.exportChr(buf, CMConfigHandle::kExportCharSize);
  check(buf[CMConfigHandle::kExportCharSize] == 'x');
  std::string text(buf);
  check(text.size() < static_cast<std::size_t>(CMConfigHandle::kExportCharSize - 1));
  return text;
}

void checkHex(const CMConfigHandle& h) {
  char hex[CMConfigHandle::kExternCharSize];
  h.getExternChar(hex, sizeof hex);
  check(std::strlen(hex) == 16);
  CMConfigHandle back;
  back.setFromExternChar(hex);
  check(back == h);
}

void checkBytes(const CMConfigHandle& h) {
  checkHex(h);
  h.getManagedSystemHandle();
  h.getGroupRefId();
  h.getResourceRefId();
  std::string once = exportOf(h);
  CMConfigHandle back;
  if (back.importChr(once.c_str())) {
    // Bytes no writer makes (a new-format handle of type 0, say) may change on the way
    // in; from then on the text stays as it is.
    std::string twice = exportOf(back);
    CMConfigHandle again;
    check(again.importChr(twice.c_str()) == 1);
    check(exportOf(again) == twice);
    // Handles as this system makes them come back to their own eight bytes:
    // permanent ones and the three packed prototype-inherited kinds.
    const unsigned char* b = h.getChar();
    bool permanent = h.getFlags() == 0x01 && h.getTypeByte() > 0 && h.getSecondaryId() == 0;
    bool packed = h.getFlags() == 0 && (h.getTypeByte() == 0xA4 || h.getTypeByte() == 0x24 ||
                                        (h.getTypeByte() == 0x63 && b[0] == 0 && b[1] == 0));
    if (permanent || packed) check(back == h && twice == once);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  CMConfigHandle fromHex;
  fromHex.setFromExternChar(text.c_str());
  checkHex(fromHex);

  CMConfigHandle imported;
  if (imported.importChr(text.c_str())) {
    std::string once = exportOf(imported);
    CMConfigHandle again;
    check(again.importChr(once.c_str()) == 1);
    check(exportOf(again) == once);
  }

  if (size >= 8) checkBytes(CMConfigHandle(reinterpret_cast<const char*>(data)));
  return 0;
}
