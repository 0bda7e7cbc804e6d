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

constexpr ZebNamedParameter kDefineGroup{"DEFINE_GROUP", kZebParameterGroup};
constexpr ZebNamedParameter kVersion{"VERSION", kZebParameterVersion};
constexpr ZebNamedParameter kMult{"MULT", kZebParameterGroup};
constexpr ZebNamedParameter kTargets{"xxxxxxx", kZebParameterText};

// Directory order. The status rows that the first call of ZEBCVTRL and ZEBCVTSL hands
// over are answered 0 like every other row, so the client sees them.
const ZebLocatorDescription kLocators[kZebLocatorCount] = {
    {"ZEBCVTAL", "zebtplgy", 720,
     {{"FROM_HNDLS", kZebParameterGroup, false, 9}, {"DEFINE_GROUP", kZebParameterGroup, true, 0}, kVersion,
      {"ACTION", kZebParameterText}, {"NEWNAME", kZebParameterNewName}},
     L::kTopology, S::kCounter, R::kCounterUnlessContinue, Z::kNo, false, false, false, false, false, 5},
    {"ZEBCVTBL", "zebprop", 476, {}, L::kProperty, S::kCounter, R::kCounter, Z::kYes, false, false, true, true},
    {"ZEBCVTCL", "zebcpymv", 372, {kDefineGroup, {"PROPERTIES", kZebParameterText}}, L::kB, S::kCounter,
     R::kCounterUnlessContinue, Z::kYes, false},
    {"ZEBCVTDL", "zebglvar", 232, {}, L::kGlobalVariable, S::kBoth, R::kBoth, Z::kNo, false, false, false, false, true},
    {"ZEBCVTEL", "zebvalid", 472, {kDefineGroup}, L::kValidation, S::kBoth, R::kBoth, Z::kNo, false},
    {"ZEBCVTFL", "zebdiscr", 712, {kDefineGroup, kVersion}, L::kTwoLevel, S::kBoth, R::kBoth, Z::kYes, false},
    {"ZEBCVTGL", "zebmaker", 380, {}, L::kC, S::kOne, R::kOne, Z::kNo, false},
    {"ZEBCVTHL", "zeblock", 120, {}, L::kB, S::kCounter, R::kCounter, Z::kPastTotal, false},
    {"ZEBCVTJL", "zebptpgy", 248, {}, L::kB, S::kCounterThenLast, R::kCounter, Z::kAtCounterZeroOnly, false},
    {"ZEBCVTKL", "zebobj", 440, {{"INATTRS", kZebParameterText}}, L::kB, S::kCounter, R::kCounter, Z::kPastTotal,
     false, true},
    {"ZEBCVTLL", "zebvers", 180, {{"CLIENT_VER", kZebParameterText}}, L::kC, S::kOne, R::kOne, Z::kNo, false},
    {"ZEBCVTML", "zebafunc", 2512, {kDefineGroup}, L::kA2, S::kBoth, R::kNone, Z::kNo, false, false, false, false,
     true},
    {"ZEBCVTNL", "zebmuse", 180, {kDefineGroup}, L::kPrototypeUse, S::kCounter, R::kCounter, Z::kPastTotal, false},
    {"ZEBCVTOL", "zebberr", 240, {}, L::kBackgroundError, S::kNone, R::kNone, Z::kYes, false},
    {"ZEBCVTQL", "zebupdt", 628, {kMult}, L::kSchedule, S::kCounter, R::kCounter, Z::kYes, true, false, true},
    {"ZEBCVTRL", "zebsutgt", 364, {kTargets}, L::kB2, S::kCounter, R::kCounter, Z::kNo, true, false, true},
    {"ZEBCVTSL", "zebsust", 648, {kTargets}, L::kTwoLevel, S::kBoth, R::kBoth, Z::kNo, true, false, true},
    {"ZEBCVTTL", "zebuprun", 156, {kMult}, L::kD, S::kNone, R::kNone, Z::kYes, true, false, true},
    {"ZEBCVTUL", "zebdscvy", 492, {}, L::kA, S::kBoth, R::kNone, Z::kYes, false},
    {"ZEBCVTVL", "zebauth", 476, {}, L::kA, S::kBoth, R::kNone, Z::kYes, false},
    {"ZEBCVTWL", "zebaudit", 656, {}, L::kA, S::kBoth, R::kNone, Z::kYes, false},
    {"ZEBCVTXL", "zebadac", 664, {}, L::kA, S::kBoth, R::kNone, Z::kYes, false},
    {"ZEBCVTYL", "zebaddd", 760, {}, L::kD, S::kNone, R::kNone, Z::kYes, false},
    {"ZEBCVTZL", "zebexim", 12820, {{"DEFINE_GROUP", kZebParameterGroup, false, 9}}, L::kExchange, S::kCounter,
     R::kTotal, Z::kYes, false, false, true, true},
    {"ZEBCVT0L", "zebnav", 100, {}, L::kA, S::kBoth, R::kNone, Z::kYes, false},
    {"ZEBCVT1L", "zebrep", 148, {kDefineGroup, kVersion}, L::kA2, S::kBoth, R::kBoth, Z::kYes, false},
    {"ZEBCVT2L", "zebfind", 636, {}, L::kB, S::kCounter, R::kCounter, Z::kPastTotal, false},
    {"ZEBCVT3L", "zebadap", 2448, {}, L::kItemAction, S::kNone, R::kNone, Z::kYes, false},
    {"ZEBCVT4L", "zebagent", 496, {}, L::kB, S::kCounter, R::kCounter, Z::kYes, false, false, true, true},
    {"ZEBCVT5L", "zebagatr", 648, {}, L::kB, S::kCounter, R::kCounter, Z::kYes, false, false, true, true},
};

constexpr const char* kLevel = "V130";

// The table list is fixed for the library's life: each locator looks its class up once.
template <int I>
const ZebTableClass* tableClass() {
  static const ZebTableClass* const table = zeb_FindTableClass(kLocators[I].directoryName);
  return table;
}
template <int I>
std::uint32_t setUpLocate(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_SetUpLocate(kLocators[I], tableClass<I>(), id, block);
}
template <int I>
std::uint32_t processLocate(std::uint16_t id, probe::RequestBlock* block) {
  return zeb_ProcessLocate(kLocators[I], tableClass<I>(), id, block);
}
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

template <int... I>
constexpr std::array<probe::LocatorEntries, sizeof...(I)> entries(std::integer_sequence<int, I...>) {
  return {probe::LocatorEntries{&setUpLocate<I>, &processLocate<I>, &tearDownLocate<I>}...};
}
template <int... I>
constexpr std::array<ZebVersionEntry, sizeof...(I)> versions(std::integer_sequence<int, I...>) {
  return {&version<I>...};
}

constexpr auto kEntries = entries(std::make_integer_sequence<int, kZebLocatorCount>());
constexpr auto kVersions = versions(std::make_integer_sequence<int, kZebLocatorCount>());

}  // namespace

const ZebLocatorDescription (&zeb_Locators())[kZebLocatorCount] { return kLocators; }

const ZebLocatorDescription* zeb_FindLocator(const char* directoryName) {
  for (const ZebLocatorDescription& d : kLocators) {
    if (std::strcmp(d.directoryName, directoryName) == 0) return &d;
  }
  return nullptr;
}

probe::LocatorEntries zeb_LocatorEntries(int i) { return kEntries[static_cast<std::size_t>(i)]; }

ZebVersionEntry zeb_LocatorVersionEntry(int i) { return kVersions[static_cast<std::size_t>(i)]; }

std::uint32_t zeb_EmitterVersion(const char** level, const char** date, const char** time) {
  *level = kLevel;
  *date = __DATE__;
  *time = __TIME__;
  return 0;
}
