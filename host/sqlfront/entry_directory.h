#pragma once
// The front end's entry directory as the host keeps it. A front-end library's registration
// entry (`cnt1entd`) hands the host one component block naming its directory: named
// entries in a fixed order, each a locator descriptor (a table's SetUpLocate,
// ProcessLocate and TearDownLocate), the emitter descriptor or a plain function entry
// (start/stop, operator command, diagnostics, backup). The host records the block while
// the library registers and turns it into the tables the SQL front serves and the control
// entries `zebhost run` calls. Field meanings, order, counts and name lengths are kept;
// slots hold native-width pointers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/sqlfront/table_probe.h"

namespace zebhost::sqlfront::directory {

inline constexpr std::size_t kComponentNameLength = 256;
inline constexpr std::size_t kEntryNameLength = 36;
inline constexpr std::size_t kDescriptorWords = 24;

// Descriptor words with a meaning; every other word is 0.
inline constexpr std::size_t kWordKind = 0;      // always kDescriptorKind
inline constexpr std::size_t kWordLevel = 1;     // always kDescriptorLevel
inline constexpr std::size_t kWordSetUp = 3;     // locator: SetUpLocate
inline constexpr std::size_t kWordProcess = 6;   // locator: ProcessLocate; emitter: ProcessEmit
inline constexpr std::size_t kWordTearDown = 9;  // locator: TearDownLocate
inline constexpr std::size_t kWordTearDownAgain = 10;  // locator: TearDownLocate again
inline constexpr std::size_t kWordVersion = 12;        // the version entry
inline constexpr std::uintptr_t kDescriptorKind = 23;
inline constexpr std::uintptr_t kDescriptorLevel = 130;

// A locator's or the emitter's descriptor: 24 words, function pointers in the words above.
struct Descriptor {
  std::uintptr_t words[kDescriptorWords] = {};
};

// The version entry of a descriptor: the interface level text, the build date and time.
using VersionEntry = std::uint32_t (*)(const char** level, const char** date, const char** time);

// The parameter record of the start/stop, operator-command and backup entries.
struct TextParameter {
  const char* text = nullptr;
  std::uint32_t unused = 0;
  std::uint32_t length = 0;
};
// The parameter record of the diagnostics entry: a NUL-terminated text.
struct DiagnoseParameter {
  const char* text = nullptr;
};
using TextEntry = std::uint32_t (*)(TextParameter* parameter);
using DiagnoseEntry = std::uint32_t (*)(DiagnoseParameter* parameter);

// One entry: its name (NUL-padded) and what it points at (a Descriptor for a locator or
// the emitter, the function itself for a function entry).
struct Entry {
  char name[kEntryNameLength] = {};
  const void* target = nullptr;
};

// What the registration entry hands the host.
struct ComponentBlock {
  char name[kComponentNameLength] = {};  // the component's name, NUL-padded
  const Entry* entries = nullptr;
  std::uint32_t entryCount = 0;
  std::uint32_t one = 1;
};

// The names of the directory's plain entries and of its emitter. The start entry also
// stops: with a text that is a leading part of "STOP".
inline constexpr const char* kStartEntry = "ZEBCVTII";
inline constexpr const char* kCommandEntry = "ZEBCVTIC";   // operator command
inline constexpr const char* kDiagnoseEntry = "ZEBCDIAG";  // diagnostic dumps
inline constexpr const char* kBackupEntry = "ZEBCBKUP";    // database backup
inline constexpr const char* kEmitterEntry = "ZEBCVTPE";

// An entry's name: its field up to the first NUL (the whole field when it has none).
std::string_view entryName(const Entry& entry);
// Words 0 and 1 say that a descriptor is one.
inline bool isDescriptor(const Descriptor& descriptor) {
  return descriptor.words[kWordKind] == kDescriptorKind &&
         descriptor.words[kWordLevel] == kDescriptorLevel;
}

// What wnlcnmnt answers.
inline constexpr int kRegistered = 0;
inline constexpr int kRegistrationRefused = 8;

// The host's registration service: records the block for the library registering on the
// calling thread. Answers kRegistered, or kRegistrationRefused when no registration is
// under way on this thread, `reserved` is not 0 or the block is malformed (no name, no
// entries, an entry without a name or a target, a name given twice, the last word not
// 1); the scope then says why.
int wnlcnmnt(const ComponentBlock* block, int reserved);

// Opens the registration of one library on the calling thread: while it lives, wnlcnmnt
// called on this thread records the block the library hands over (the last one counts).
// The library registers from within the host's call of its registration entry, so the
// block goes to the scope of the thread that called it, whatever other threads do; a
// scope opened within another hides it until it ends.
class RegistrationScope {
 public:
  RegistrationScope();
  ~RegistrationScope();
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;

  // The block recorded, or null when the library registered none.
  const ComponentBlock* block() const { return block_; }
  // Why the last block handed over was refused; empty when it was taken or none came.
  const std::string& refusal() const { return refusal_; }

 private:
  friend int wnlcnmnt(const ComponentBlock* block, int reserved);
  RegistrationScope* const outer_;
  const ComponentBlock* block_ = nullptr;
  std::string refusal_;
};

// The library's registration entry: calls wnlcnmnt with its block and answers its result.
#define ZEB_DIRECTORY_ENTRY "cnt1entd"
using RegistrationEntry = int (*)();

}  // namespace zebhost::sqlfront::directory
