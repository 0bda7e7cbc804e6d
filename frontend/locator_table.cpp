// The 30 locators: one description row each, in directory order, and the descriptor
// functions that lead every locator into the one frame with its row.

#include <array>
#include <cstring>
#include <utility>

#include "frontend/locator.h"
#include "frontend/table_list.h"

namespace probe = zebhost::sqlfront::probe;

namespace {

using L = ZebLoopKind;
using S = ZebStatusRow;
using R = ZebStopRule;
using Z = ZebLastRule;

// The four shared entries leave the other fields at their defaults, so each is read whatever its
// slot already holds and changes no mode. A locator that needs more writes its own entry: ZEBCVTAL
// reads FROM_HNDLS into the group slot first and takes DEFINE_GROUP only when that slot is still
// empty, and ZEBCVTZL switches to mode 9 when DEFINE_GROUP is given.
constexpr ZebNamedParameter kDefineGroup{"DEFINE_GROUP", kZebParameterGroup};
// The version has a slot of its own, so a row can list it beside DEFINE_GROUP: ZEBCVTFL fills
// slots 1 and 2 and neither value displaces the other.
constexpr ZebNamedParameter kVersion{"VERSION", kZebParameterVersion};
// This uses the same slot as DEFINE_GROUP. The rows that list it, ZEBCVTQL and ZEBCVTTL, read no
// other group parameter, so the table class can tell from its own locator what the slot holds.
constexpr ZebNamedParameter kMult{"MULT", kZebParameterGroup};
// Text slot 0 is shared by parameters of several locators, so a row may list only one of them
// unless the later one is marked onlyWhenSlotEmpty.
constexpr ZebNamedParameter kTargets{"xxxxxxx", kZebParameterText};

// Directory order. The status rows that the first call of ZEBCVTRL and ZEBCVTSL hands
// over are answered 0 like every other row, so the client sees them.
const ZebLocatorDescription kLocators[kZebLocatorCount] = {
    {.directoryName = "ZEBCVTAL", .className = "zebtplgy", .rowImageSize = 720,
     .parameters = {{.name = "FROM_HNDLS", .slot = kZebParameterGroup, .modeWhenGiven = 9},
     {.name = "DEFINE_GROUP", .slot = kZebParameterGroup, .onlyWhenSlotEmpty = true}, kVersion,
     {.name = "ACTION", .slot = kZebParameterText},
     {.name = "NEWNAME", .slot = kZebParameterNewName}}, .loop = L::kTopology,
     .statusRow = S::kCounter, .stopRule = R::kCounterUnlessContinue, .lastRule = Z::kNo,
     .firstMode = 5},
    {.directoryName = "ZEBCVTBL", .className = "zebprop", .rowImageSize = 476, .loop = L::kProperty,
     .statusRow = S::kCounter, .stopRule = R::kCounter, .lastRule = Z::kYes,
     .indexFailureSays022 = true, .clearsThirdCounter = true},
    {.directoryName = "ZEBCVTCL", .className = "zebcpymv", .rowImageSize = 372,
     .parameters = {kDefineGroup, {.name = "PROPERTIES", .slot = kZebParameterText}}, .loop = L::kB,
     .statusRow = S::kCounter, .stopRule = R::kCounterUnlessContinue, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTDL", .className = "zebglvar", .rowImageSize = 232,
     .loop = L::kGlobalVariable, .statusRow = S::kBoth, .stopRule = R::kBoth, .lastRule = Z::kNo,
     .totalStartsAtOne = true},
    {.directoryName = "ZEBCVTEL", .className = "zebvalid", .rowImageSize = 472,
     .parameters = {kDefineGroup}, .loop = L::kValidation, .statusRow = S::kBoth,
     .stopRule = R::kBoth, .lastRule = Z::kNo},
    {.directoryName = "ZEBCVTFL", .className = "zebdiscr", .rowImageSize = 712,
     .parameters = {kDefineGroup, kVersion}, .loop = L::kTwoLevel, .statusRow = S::kBoth,
     .stopRule = R::kBoth, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTGL", .className = "zebmaker", .rowImageSize = 380, .loop = L::kC,
     .statusRow = S::kOne, .stopRule = R::kOne, .lastRule = Z::kNo},
    {.directoryName = "ZEBCVTHL", .className = "zeblock", .rowImageSize = 120, .loop = L::kB,
     .statusRow = S::kCounter, .stopRule = R::kCounter, .lastRule = Z::kPastTotal},
    {.directoryName = "ZEBCVTJL", .className = "zebptpgy", .rowImageSize = 248, .loop = L::kB,
     .statusRow = S::kCounterThenLast, .stopRule = R::kCounter, .lastRule = Z::kAtCounterZeroOnly},
    {.directoryName = "ZEBCVTKL", .className = "zebobj", .rowImageSize = 440,
     .parameters = {{.name = "INATTRS", .slot = kZebParameterText}}, .loop = L::kB,
     .statusRow = S::kCounter, .stopRule = R::kCounter, .lastRule = Z::kPastTotal,
     .parametersBeforeIndex = true},
    {.directoryName = "ZEBCVTLL", .className = "zebvers", .rowImageSize = 180,
     .parameters = {{.name = "CLIENT_VER", .slot = kZebParameterText}}, .loop = L::kC,
     .statusRow = S::kOne, .stopRule = R::kOne, .lastRule = Z::kNo},
    {.directoryName = "ZEBCVTML", .className = "zebafunc", .rowImageSize = 2512,
     .parameters = {kDefineGroup}, .loop = L::kA2, .statusRow = S::kBoth, .stopRule = R::kNone,
     .lastRule = Z::kNo, .totalStartsAtOne = true},
    {.directoryName = "ZEBCVTNL", .className = "zebmuse", .rowImageSize = 180,
     .parameters = {kDefineGroup}, .loop = L::kPrototypeUse, .statusRow = S::kCounter,
     .stopRule = R::kCounter, .lastRule = Z::kPastTotal},
    {.directoryName = "ZEBCVTOL", .className = "zebberr", .rowImageSize = 240,
     .loop = L::kBackgroundError, .statusRow = S::kNone, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTQL", .className = "zebupdt", .rowImageSize = 628,
     .parameters = {kMult}, .loop = L::kSchedule, .statusRow = S::kCounter, .stopRule = R::kCounter,
     .lastRule = Z::kYes, .backgroundAllowed = true, .indexFailureSays022 = true},
    {.directoryName = "ZEBCVTRL", .className = "zebsutgt", .rowImageSize = 364,
     .parameters = {kTargets}, .loop = L::kB2, .statusRow = S::kCounter, .stopRule = R::kCounter,
     .lastRule = Z::kNo, .backgroundAllowed = true, .indexFailureSays022 = true},
    {.directoryName = "ZEBCVTSL", .className = "zebsust", .rowImageSize = 648,
     .parameters = {kTargets}, .loop = L::kTwoLevel, .statusRow = S::kBoth, .stopRule = R::kBoth,
     .lastRule = Z::kNo, .backgroundAllowed = true, .indexFailureSays022 = true},
    {.directoryName = "ZEBCVTTL", .className = "zebuprun", .rowImageSize = 156,
     .parameters = {kMult}, .loop = L::kD, .statusRow = S::kNone, .stopRule = R::kNone,
     .lastRule = Z::kYes, .backgroundAllowed = true, .indexFailureSays022 = true},
    {.directoryName = "ZEBCVTUL", .className = "zebdscvy", .rowImageSize = 492, .loop = L::kA,
     .statusRow = S::kBoth, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTVL", .className = "zebauth", .rowImageSize = 476, .loop = L::kA,
     .statusRow = S::kBoth, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTWL", .className = "zebaudit", .rowImageSize = 656, .loop = L::kA,
     .statusRow = S::kBoth, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTXL", .className = "zebadac", .rowImageSize = 664, .loop = L::kA,
     .statusRow = S::kBoth, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTYL", .className = "zebaddd", .rowImageSize = 760, .loop = L::kD,
     .statusRow = S::kNone, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVTZL", .className = "zebexim", .rowImageSize = 12820,
     .parameters = {{.name = "DEFINE_GROUP", .slot = kZebParameterGroup, .modeWhenGiven = 9}},
     .loop = L::kExchange, .statusRow = S::kCounter, .stopRule = R::kTotal, .lastRule = Z::kYes,
     .indexFailureSays022 = true, .clearsThirdCounter = true},
    {.directoryName = "ZEBCVT0L", .className = "zebnav", .rowImageSize = 100, .loop = L::kA,
     .statusRow = S::kBoth, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVT1L", .className = "zebrep", .rowImageSize = 148,
     .parameters = {kDefineGroup, kVersion}, .loop = L::kA2, .statusRow = S::kBoth,
     .stopRule = R::kBoth, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVT2L", .className = "zebfind", .rowImageSize = 636, .loop = L::kB,
     .statusRow = S::kCounter, .stopRule = R::kCounter, .lastRule = Z::kPastTotal},
    {.directoryName = "ZEBCVT3L", .className = "zebadap", .rowImageSize = 2448,
     .loop = L::kItemAction, .statusRow = S::kNone, .stopRule = R::kNone, .lastRule = Z::kYes},
    {.directoryName = "ZEBCVT4L", .className = "zebagent", .rowImageSize = 496, .loop = L::kB,
     .statusRow = S::kCounter, .stopRule = R::kCounter, .lastRule = Z::kYes,
     .indexFailureSays022 = true, .clearsThirdCounter = true},
    {.directoryName = "ZEBCVT5L", .className = "zebagatr", .rowImageSize = 648, .loop = L::kB,
     .statusRow = S::kCounter, .stopRule = R::kCounter, .lastRule = Z::kYes,
     .indexFailureSays022 = true, .clearsThirdCounter = true},
};

// The locators and the emitter all hand out this one pointer. It points to a literal that lives as
// long as the library, so callers may keep it but must not free it.
constexpr const char* kLevel = "V130";

// The table list is fixed for the library's life: each locator looks its class up once.
template <int I>
const ZebTableClass* tableClass() {
  static const ZebTableClass* const table = zeb_FindTableClass(kLocators[I].directoryName);
  return table;
}
// The host's function pointers carry only a request id and a block, with no place for a
// description. The template index supplies it: setUpLocate<7> is a separate function that leads to
// kLocators[7], ZEBCVTHL.
template <int I>
std::uint32_t setUpLocate(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_SetUpLocate(kLocators[I], tableClass<I>(), id, block);
}
// The frame's answer goes back to the host unchanged, so 62 and 77 keep their meaning as end of
// data and answered later.
template <int I>
std::uint32_t processLocate(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_ProcessLocate(kLocators[I], tableClass<I>(), id, block);
}
// Teardown gets the same row and class as the two calls before it, because all three are
// instantiated with one I.
template <int I>
std::uint32_t tearDownLocate(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_TearDownLocate(kLocators[I], tableClass<I>(), id, block);
}
// Each locator names the build it came from.
template <int I>
std::uint32_t version(const char** level, const char** date, const char** time) {
  *level = kLevel;
  *date = __DATE__;
  *time = __TIME__;
  return 0;
}

// Expands the sequence 0, 1, ... 29 into one entry per locator, so position i of the array belongs
// to kLocators[i]. Reordering the description rows therefore needs no change here.
template <int... I>
constexpr std::array<probe::LocatorEntries, sizeof...(I)> entries(std::integer_sequence<int, I...>) {
  // The order within the braces must match the members of LocatorEntries. The three functions have
  // the same signature, so the compiler would accept two of them swapped.
  return {probe::LocatorEntries{&setUpLocate<I>, &processLocate<I>, &tearDownLocate<I>}...};
}
// Uses the same expansion as entries, so one index picks matching functions from both arrays.
template <int... I>
constexpr std::array<ZebVersionEntry, sizeof...(I)> versions(std::integer_sequence<int, I...>) {
  return {&version<I>...};
}

// The array is built at compile time and needs no start-up code. Its length comes from
// kZebLocatorCount, which must change together with the rows of kLocators: too many rows fail to
// compile, but too few leave trailing rows with a null directoryName, which zeb_FindLocator would
// pass to strcmp.
constexpr auto kEntries = entries(std::make_integer_sequence<int, kZebLocatorCount>());
constexpr auto kVersions = versions(std::make_integer_sequence<int, kZebLocatorCount>());

}  // namespace

// Returning a reference to the whole array keeps its length in the type, so callers can loop over
// it without a separate count. A row's position here is the i that zeb_LocatorEntries and
// zeb_LocatorVersionEntry expect.
const ZebLocatorDescription (&zeb_Locators())[kZebLocatorCount] { return kLocators; }

// The name must not be null. The comparison is exact and case-sensitive: "ZEBCVT0L" finds row 24,
// while "zebcvt0l" finds nothing.
const ZebLocatorDescription* zeb_FindLocator(const char* directoryName) {
  for (const ZebLocatorDescription& d : kLocators) {
    // The pointer leads into the static table, so it stays valid for the library's life and is not
    // the caller's to free.
    if (std::strcmp(d.directoryName, directoryName) == 0) return &d;
  }
  return nullptr;
}

// The index is not checked: i must lie between 0 and 29. A negative value would turn into a huge
// std::size_t and read outside the array.
probe::LocatorEntries zeb_LocatorEntries(int i) { return kEntries[static_cast<std::size_t>(i)]; }

// The same range of i applies here.
ZebVersionEntry zeb_LocatorVersionEntry(int i) { return kVersions[static_cast<std::size_t>(i)]; }

// The date and time are those at which this source file was compiled, so they equal what the
// locators report and do not move when only other sources are rebuilt.
std::uint32_t zeb_EmitterVersion(const char** level, const char** date, const char** time) {
  *level = kLevel;
  *date = __DATE__;
  *time = __TIME__;
  return 0;
}
