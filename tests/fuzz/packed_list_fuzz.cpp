// Reads outside text as a packed list and walks it with the tokenizer: nothing may crash,
// the answer must point into the text, and a list packed from the items read must read
// back to the same items.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text_utils.h"
#include "foundation/tokenizer.h"

namespace {

void collect(void* context, int, const char* item) {
  static_cast<std::vector<std::string>*>(context)->push_back(item);
}

int readItems(void* context, int index, std::string& item) {
  auto* items = static_cast<std::vector<std::string>*>(context);
  if (index >= static_cast<int>(items->size())) return 0;
  item = (*items)[index];
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* start = text.c_str();
  const std::size_t length = std::strlen(start);

  std::vector<std::string> items;
  const char* end = UnpackWithDelimeters(collect, &items, start, '#', ' ');
  if (end != nullptr && (end < start || end > start + length)) std::abort();

  if (items.size() < 1000) {
    std::string packed;
    PackWithDelimeters(readItems, &items, packed, '#', ' ');
    std::vector<std::string> again;
    UnpackWithDelimeters(collect, &again, packed.c_str(), '#', ' ');
    if (again != items) std::abort();
  }

  ZEB_Tokenizer tokens(text);
  while (ZEB_SubString token = tokens(" ,#")) {
    if (token->empty()) std::abort();
    tokens.getString(token->data(), 8);
  }
  return 0;
}
