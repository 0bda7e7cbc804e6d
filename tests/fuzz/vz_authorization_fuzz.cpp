// The AUTH text reader and the queue manager's normalisation over any text. Input: one
// byte choosing the platform type (its low bit: 1, where names ignore case, or 3) and the
// comparison kind (the next bit: 3 or 1), then the text. Checks that a value equals its
// copy, that its written text reads back to the same text when every principal is
// non-empty (an empty one reads back as the type letter), that the list is sorted, and
// that normalising twice changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vzapp/core/vz_authorization.h"
#include "vzapp/objects/queue_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int platformType = (data[0] & 1) != 0 ? 1 : 3;
  const int kind = (data[0] & 2) != 0 ? 3 : 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const CMVZAuthorizationAttribute value(text, platformType);
  const CMVZAuthorizationAttribute copy(value);
  if (!(value == copy)) std::abort();

  bool everyPrincipal = true;
  for (std::size_t i = 0; i < value.entries(); ++i) {
    if (value.at(i).principal().empty()) everyPrincipal = false;
    if (i > 0 && value.at(i - 1).compareTo(&value.at(i)) > 0) std::abort();
  }
  std::string written;
  value.asString(written);
  if (everyPrincipal) {
    const CMVZAuthorizationAttribute reread(written, platformType);
    std::string again;
    reread.asString(again);
    if (again != written || !(reread == value)) std::abort();
  }

  std::string normalised = text;
  if (CMQueueManager::sortAuthorizationAttributes(normalised, kind) != 1) std::abort();
  std::string twice = normalised;
  CMQueueManager::sortAuthorizationAttributes(twice, kind);
  if (twice != normalised) std::abort();
  return 0;
}
