/*
 * Holds the constant data that turns attribute values into command words and gives resource types
 * their output order, with the two lookups over it. The word arrays are wrapped in word lists;
 * kNumberLists ties attribute numbers to positions in kWordLists, and listsByNumber spreads those
 * pairs into a table of 4096 entries that wordsOf indexes directly. placesOf inverts each order
 * array into a table of places, and outputOrder hands out an order with its own table. Both
 * lookups return views of static data, so the caller owns nothing. The tables are computed at
 * compile time and need no set-up call.
 */
#include "vzapp/core/vz_command_words.h"

#include <array>

namespace vz_command_words {

using cmvz::ValueWord;
using cmvz::WordList;

// The numbers belong to this list alone: UNIX is 6 here and 3 in kPlatformsWords, BRANDOC is 2
// here and 1 there. A row taken over from another array has to be renumbered.
constexpr ValueWord kApplTypesWords[] = {{1, "HESTRA"},  {2, "BRANDOC"}, {3, "ULD"},
                                         {4, "SELKIT"},  {5, "DOS"},     {6, "UNIX"},
                                         {8, "KESTRIN"}, {9, "WINDOWS"}, {11, "WINDOWSNT"},
                                         {12, "VMS"},    {13, "NSK"},    {22, "FOLIOAGENT"}};
// Values 1 and 3 have no row, and kShareOptions has no fallback, so they give no word.
constexpr ValueWord kShareOptionsWords[] = {{4, "EXCL"}, {2, "SHARED"}};
// Value 1 is YES here and in kYesNoWords but NO in kRecoveriesWords, and NO is 0 here but 2 in
// kYesNoWords. Pick the array by the values the attribute holds, or the word is inverted or lost.
constexpr ValueWord kNoYesWords[] = {{0, "NO"}, {1, "YES"}};
constexpr ValueWord kDefinitionTypesWords[] = {{1, "PREDEFINED"}, {2, "PERMDYN"}, {3, "TEMPDYN"}};
// Runs opposite to kEventsWords: 0 is ENABLED here and DISABLED there. An attribute tied to the
// wrong one of the two would be written as the reverse state, with no missing word to show it.
constexpr ValueWord kInhibitsWords[] = {{0, "ENABLED"}, {1, "DISABLED"}};
constexpr ValueWord kUsagesWords[] = {{0, "NORMAL"}, {1, "XMITQ"}};
constexpr ValueWord kDeliverySequencesWords[] = {{0, "PRIORITY"}, {1, "FIFO"}};
constexpr ValueWord kQueueTypesWords[] = {
    {1, "LOCAL"}, {2, "MODEL"}, {3, "ALIAS"}, {6, "REMOTE"}, {7, "CLUSTER"}};
constexpr ValueWord kTriggerTypesWords[] = {{0, "NONE"}, {1, "FIRST"}, {2, "EVERY"}, {3, "DEPTH"}};
// The numbers have gaps, so 5 to 10 give no word. Win95 keeps its lower-case letters, and
// cmvz::isBareName would answer false for it.
constexpr ValueWord kPlatformsWords[] = {
    {1, "BRANDOC"}, {2, "SELKIT"},    {3, "UNIX"},     {4, "KESTRIN"},  {11, "NT"},
    {12, "VMS"},    {13, "NSK"},      {993, "LINUXT"}, {994, "LINUXV"}, {995, "LINUXI"},
    {996, "Win95"}, {997, "SOLARIS"}, {998, "HPUX"},   {999, "DORVAN"}};
constexpr ValueWord kExpiryIntervalsWords[] = {{0, "OFF"}};
constexpr ValueWord kEventsWords[] = {{0, "DISABLED"}, {1, "ENABLED"}};
constexpr ValueWord kScopesWords[] = {{1, "QMGR"}, {2, "CELL"}};
constexpr ValueWord kServiceIntervalEventsWords[] = {{0, "NONE"}, {1, "HIGH"}, {2, "OK"}};
constexpr ValueWord kIndexTypesWords[] = {
    {0, "NONE"}, {1, "MSGID"}, {2, "CORRELID"}, {4, "MSGTOKEN"}, {5, "GROUPID"}};
constexpr ValueWord kBindingsWords[] = {{0, "OPEN"}, {1, "NOTFIXED"}};
// DEF, as the command grammar spells the default authority: a command with another word
// is refused by the queue manager and not read back.
constexpr ValueWord kGroupAuthoritiesWords[] = {{1, "DEF"}, {2, "CTX"}, {3, "ONLYIGQ"}, {4, "ALTIGQ"}};
constexpr ValueWord kRecoveriesWords[] = {{1, "NO"}, {2, "YES"}};
constexpr ValueWord kNamelistTypesWords[] = {
    {0, "NONE"}, {1, "QUEUE"}, {2, "CLUSTER"}, {4, "AUTHINFO"}, {1001, "ALL"}};
constexpr ValueWord kSharedQueueNamesWords[] = {{0, "USE"}, {1, "IGNORE"}};
constexpr ValueWord kPersistentClassesWords[] = {{0, "NORMAL"}, {10, "HIGH"}};
constexpr ValueWord kAddressVersionsWords[] = {{0, "IPV4"}, {1, "IPV6"}};
// Each row carries its own signed value, so negative and sparse values are ordinary rows. QMGR is
// -3 here and in the monitoring and accounting arrays, but 0 in kStartControlsWords and
// kControlsWords.
constexpr ValueWord kClusterUsesWords[] = {{-3, "QMGR"}, {0, "LOCAL"}, {1, "ANY"}};
constexpr ValueWord kAdoptChecksWords[] = {{-1, "ALL"}, {0, "NONE"}, {1, "QMNAME"}, {2, "NETADDR"}};
// Values 1 to 4 give no word. ALL is 5 here but -1 in kAdoptChecksWords.
constexpr ValueWord kAdoptAgentsWords[] = {{0, "NO"}, {5, "ALL"}};
constexpr ValueWord kReceiveTimeTypesWords[] = {{0, "MULTIPLY"}, {1, "ADD"}, {2, "EQUAL"}};
constexpr ValueWord kStacksWords[] = {{0, "SINGLE"}, {1, "MULTIPLE"}};
// Has no row for 1, unlike kControlsWords: attributes 119 and 120 take this list and get no word
// for 1, where 139 and 1601 get STARTONLY.
constexpr ValueWord kStartControlsWords[] = {{0, "QMGR"}, {2, "MANUAL"}};
constexpr ValueWord kServiceTypesWords[] = {{0, "COMMAND"}, {1, "SERVER"}};
// kQueueAccountingWords has the same words for -3, -1, 0 and 1 but none for 17, 33 and 65, so
// attribute 134, which takes that shorter list, cannot be worded LOW, MEDIUM or HIGH.
constexpr ValueWord kMonitorLevelsWords[] = {
    {0, "OFF"}, {1, "ON"}, {17, "LOW"}, {33, "MEDIUM"}, {65, "HIGH"}, {-3, "QMGR"}, {-1, "NONE"}};
constexpr ValueWord kQueueAccountingWords[] = {{-1, "NONE"}, {0, "OFF"}, {1, "ON"}, {-3, "QMGR"}};
constexpr ValueWord kRecordingsWords[] = {{0, "DISABLED"}, {1, "QUEUE"}, {2, "MSG"}};
constexpr ValueWord kControlsWords[] = {{0, "QMGR"}, {1, "STARTONLY"}, {2, "MANUAL"}};
constexpr ValueWord kTransportsWords[] = {
    {1, "LU62"}, {2, "TCP"}, {3, "NETBIOS"}, {4, "SPX"}, {6, "UDP"}};
constexpr ValueWord kPutAuthoritiesWords[] = {
    {1, "DEF"}, {2, "CTX"}, {3, "ONLYMCA"}, {4, "ALTMCA"}};
constexpr ValueWord kChannelTypesWords[] = {{1, "SENDER"},    {2, "SERVER"},   {3, "RECEIVER"},
                                            {4, "REQUESTER"}, {5, "ALL"},      {6, "CLNTCONN"},
                                            {7, "SRVRCONN"},  {8, "CLUSRCVR"}, {9, "CLUSSDR"}};
constexpr ValueWord kAgentTypesWords[] = {{1, "PROCESS"}, {2, "THREAD"}};
constexpr ValueWord kSpeedsWords[] = {{1, "NORMAL"}, {2, "FAST"}};
constexpr ValueWord kKeepAlivesWords[] = {{-1, "AUTO"}};
constexpr ValueWord kClientAuthsWords[] = {{1, "OPTIONAL"}};
// The rows name single values, not sums: 3 gives no word, although 1 and 2 each have one.
constexpr ValueWord kCompressionsWords[] = {{0, "NONE"},     {1, "RLE"},    {2, "ZLIBFAST"},
                                            {4, "ZLIBHIGH"}, {8, "SYSTEM"}, {268435455, "ANY"}};
constexpr ValueWord kValidationsWords[] = {{1, "ENABLED"}, {2, "DISABLED"}, {3, "INHERITED"}};
constexpr ValueWord kYesNoWords[] = {{1, "YES"}, {2, "NO"}};
constexpr ValueWord kBridgeSwitchesWords[] = {{1, "ENABLED"}, {0, "DISABLED"}};
constexpr ValueWord kClusterDispositionsWords[] = {{1, "QMGR"}, {2, "GROUP"}};
// The first two rows equal kClusterDispositionsWords. Attribute 3570 takes this list and 3568 the
// shorter one, where 3 to 8 give no word.
constexpr ValueWord kDispositionsWords[] = {{1, "QMGR"},
                                            {2, "GROUP"},
                                            {3, "COPY"},
                                            {4, "SHARED"},
                                            {5, "PRIVATE"},
                                            {6, "ALL-INVALID"},
                                            {7, "FIXSHARED-INVALID"},
                                            {8, "ANYSHARED-INVALID"}};
constexpr ValueWord kGroupQueuesWords[] = {{1, "ENABLED"}};
constexpr ValueWord kSecuritySwitchesWords[] = {{1, "YES"}, {0, "NO"}};
constexpr ValueWord kLogTypesWords[] = {{1, "CIRCULAR"}, {2, "LINEAR"}};

// A word list only views its array, and wordsOf gives out pointers to the lists, so arrays and
// lists must both keep static storage. The second initializer is the word for a value without a
// row: application type 7 becomes DEF. With {} there is no such word.
constexpr WordList kApplTypes{kApplTypesWords, "DEF", false};
constexpr WordList kShareOptions{kShareOptionsWords, {}, false};
constexpr WordList kNoYes{kNoYesWords, {}, false};
constexpr WordList kDefinitionTypes{kDefinitionTypesWords, {}, false};
constexpr WordList kInhibits{kInhibitsWords, {}, false};
constexpr WordList kUsages{kUsagesWords, {}, false};
constexpr WordList kDeliverySequences{kDeliverySequencesWords, {}, false};
constexpr WordList kQueueTypes{kQueueTypesWords, {}, false};
constexpr WordList kTriggerTypes{kTriggerTypesWords, {}, false};
constexpr WordList kPlatforms{kPlatformsWords, {}, false};
// The last initializer turns on the decimal form: 0 is written as OFF and 60 as 60. With false,
// each value but 0 would have no word.
constexpr WordList kExpiryIntervals{kExpiryIntervalsWords, {}, true};
constexpr WordList kEvents{kEventsWords, {}, false};
constexpr WordList kScopes{kScopesWords, {}, false};
constexpr WordList kServiceIntervalEvents{kServiceIntervalEventsWords, {}, false};
constexpr WordList kIndexTypes{kIndexTypesWords, {}, false};
constexpr WordList kBindings{kBindingsWords, {}, false};
constexpr WordList kGroupAuthorities{kGroupAuthoritiesWords, {}, false};
// There are no rows, so whatever value attribute 66 holds, its word is the fallback CRLLDAP.
constexpr WordList kAuthTypes{{}, "CRLLDAP", false};
constexpr WordList kRecoveries{kRecoveriesWords, {}, false};
constexpr WordList kNamelistTypes{kNamelistTypesWords, {}, false};
constexpr WordList kSharedQueueNames{kSharedQueueNamesWords, {}, false};
constexpr WordList kPersistentClasses{kPersistentClassesWords, {}, false};
constexpr WordList kAddressVersions{kAddressVersionsWords, {}, false};
constexpr WordList kClusterUses{kClusterUsesWords, {}, false};
constexpr WordList kAdoptChecks{kAdoptChecksWords, {}, false};
constexpr WordList kAdoptAgents{kAdoptAgentsWords, {}, false};
constexpr WordList kReceiveTimeTypes{kReceiveTimeTypesWords, {}, false};
constexpr WordList kStacks{kStacksWords, {}, false};
constexpr WordList kStartControls{kStartControlsWords, {}, false};
constexpr WordList kServiceTypes{kServiceTypesWords, {}, false};
constexpr WordList kMonitorLevels{kMonitorLevelsWords, {}, false};
constexpr WordList kQueueAccounting{kQueueAccountingWords, {}, false};
constexpr WordList kRecordings{kRecordingsWords, {}, false};
constexpr WordList kControls{kControlsWords, {}, false};
constexpr WordList kTransports{kTransportsWords, {}, false};
constexpr WordList kPutAuthorities{kPutAuthoritiesWords, {}, false};
constexpr WordList kChannelTypes{kChannelTypesWords, {}, false};
constexpr WordList kAgentTypes{kAgentTypesWords, {}, false};
constexpr WordList kSpeeds{kSpeedsWords, {}, false};
// Attribute 1566 gives AUTO for -1 and the decimal form for the rest, so 30 is written as 30.
constexpr WordList kKeepAlives{kKeepAlivesWords, {}, true};
// Only 1 gives OPTIONAL; 0 and any unlisted value give REQUIRED.
constexpr WordList kClientAuths{kClientAuthsWords, "REQUIRED", false};
constexpr WordList kCompressions{kCompressionsWords, {}, false};
constexpr WordList kValidations{kValidationsWords, {}, false};
constexpr WordList kYesNo{kYesNoWords, {}, false};
// An unlisted value is stated as UNKNOWN and not taken for DISABLED, which keeps it apart from a
// real 0.
constexpr WordList kBridgeSwitches{kBridgeSwitchesWords, "UNKNOWN", false};
constexpr WordList kClusterDispositions{kClusterDispositionsWords, {}, false};
constexpr WordList kDispositions{kDispositionsWords, {}, false};
// Here each value but 1, 0 included, counts as DISABLED, which is why the array needs a single
// row.
constexpr WordList kGroupQueues{kGroupQueuesWords, "DISABLED", false};
constexpr WordList kSecuritySwitches{kSecuritySwitchesWords, {}, false};
constexpr WordList kLogTypes{kLogTypesWords, {}, false};

// Output orders. A number written through another keyword stands where that keyword
// would; 2085 has no keyword and writes nothing.
constexpr std::int16_t kQueueManagerOrder[] = {
    47,   3836, 3839, 55,   56,   2026, 2006, 2025, 13,   2014, 48,   49,   11,  33,  53,
    50,   52,   25,   2035, 2036, 2033, 2034, 58,   3789, 3788, 3787, 3834, 2,   51,  39,
    2050, 2051, 2049, 69,   2071, 2074, 2072, 2073, 2085, 134,  100,  102,  103, 74,  73,
    101,  119,  105,  117,  118,  97,   120,  99,   106,  107,  108,  109,  140, 110, 111,
    113,  112,  77,   75,   92,   76,   114,  115,  116,  64,   65,   2041, 93,  94,  124,
    122,  123,  136,  135,  133,  138,  137,  130,  129,  131,  127,  128,  98};
// Apart from 2013 and 57, these numbers also stand in kQueueManagerOrder and in the same relative
// sequence.
constexpr std::int16_t kQueueOrder[] = {47, 2006, 2025, 2013, 48, 49, 11, 33, 53, 50, 52, 25, 57};
// Nine resource types share this order through outputOrder, so a number added or moved here
// changes the commands of all nine. A word list alone does not give a number a place: 1511 has a
// list but is absent here, so its place is kNotWritten.
constexpr std::int16_t kChannelOrder[] = {
    3506, 1501, 3505, 1564, 1502, 1515, 3502, 1503, 1563, 1507, 1506, 1510, 3507, 1517,
    3527, 3503, 3535, 3534, 1544, 1545, 3514, 3509, 1562, 3518, 1508, 2015, 3516, 3511,
    3513, 3508, 3515, 3510, 1509, 1505, 1504, 3504, 3517, 2029, 2030, 1565, 1546, 3568,
    3570, 1567, 1566, 3520, 1568, 3544, 3545, 122,  1578, 129,  1577, 1579};
// A place belongs to the order and not to the number: 3570 is last here but first in
// kNamelistOrder and kStorageClassOrder. That is why each order needs a table of its own.
constexpr std::int16_t kProcessOrder[] = {2001, 1, 2011, 2007, 2021, 3570};
constexpr std::int16_t kNamelistOrder[] = {3570, 4094, 4093, 72};
constexpr std::int16_t kStorageClassOrder[] = {3570, 4078, 4077, 4076, 4075};
constexpr std::int16_t kLocalQueueOrder[] = {
    6,  5,  2013, 10,   2019, 22,   4,    34,   9,  57,  2008, 15,  13,   16,   8,  23,
    24, 78, 2012, 40,   41,   43,   44,   42,   46, 54,  21,   45,  3583, 2023, 29, 26,
    28, 12, 2029, 2030, 61,   3568, 3569, 3570, 96, 123, 134,  128, 98,   95};
// The three queue orders that hold 134, 123 and 96 arrange them differently: 134, 123, 96 here,
// 96, 123, 134 for local queues and 134, 96, 123 for alias queues. Making them alike would change
// the command text.
constexpr std::int16_t kRemoteQueueOrder[] = {6,    5,    2013, 10,   2018, 2017, 45, 2024,
                                              2029, 2030, 61,   3570, 134,  123,  96, 95};
constexpr std::int16_t kAliasQueueOrder[] = {6,    5,  2013, 10,  9,  45,  2002, 2029,
                                             2030, 61, 3570, 134, 96, 123, 95};
// The first 34 numbers, from 6 to 12, repeat the start of kLocalQueueOrder, so a change in that
// stretch usually concerns both arrays. After it the two part: 7 stands only here, and 134 comes
// before 123.
constexpr std::int16_t kModelQueueOrder[] = {6,    5,  2013, 10, 2019, 22,   4,    34,  9,    57,
                                             2008, 15, 13,   16, 8,    23,   24,   78,  2012, 40,
                                             41,   43, 44,   42, 46,   54,   21,   45,  3583, 2023,
                                             29,   26, 28,   12, 7,    3569, 3570, 134, 123,  128};
constexpr std::int16_t kAuthInfoOrder[] = {2045, 66, 2053, 2046, 2048, 2047, 3570};
constexpr std::int16_t kStructureOrder[] = {2039, 70, 2052, 71};
constexpr std::int16_t kListenerOrder[] = {3555, 3552, 3521, 3504, 1519, 1602, 1501,
                                           1520, 1601, 1513, 1522, 1518, 1521};
constexpr std::int16_t kServiceOrder[] = {2078, 2079, 2080, 2081, 2082, 2083, 2084, 139, 121};

// Each number's place in an order, so that a writer can sort a set into the order in
// one walk instead of looking every number of the order up.
template <std::size_t N>
constexpr std::array<std::uint8_t, 4096> placesOf(const std::int16_t (&order)[N]) {
  // Places run from 0 to N - 1, so with N at most 96 the highest is 95. It fits the byte and
  // cannot be mistaken for kNotWritten, which is 255.
  static_assert(N <= cmvz::OutputOrder::kLongest);
  std::array<std::uint8_t, 4096> places{};
  // Zero is a real place, the first of the order, so the zeroed entries must be overwritten before
  // any place is set.
  places.fill(cmvz::OutputOrder::kNotWritten);
  for (std::size_t i = 0; i < N; ++i) {
    // A number listed twice keeps its first place; the later position is ignored.
    if (places[static_cast<std::size_t>(order[i])] == cmvz::OutputOrder::kNotWritten) {
      // For kProcessOrder this sets entry 2001 to 0, entry 1 to 1 and entry 3570 to 5, and leaves
      // the other 4090 entries at kNotWritten.
      places[static_cast<std::size_t>(order[i])] = static_cast<std::uint8_t>(i);
    }
  }
  return places;
}

// Pairs an order with its table of places. All the tables have the same type, so the compiler
// cannot notice a table built from another order; the names at each call must match. Both
// arguments must be static, since the result only points at them.
template <std::size_t N>
cmvz::OutputOrder orderOf(const std::int16_t (&order)[N],
                          const std::array<std::uint8_t, 4096>& places) {
  return {order, places.data()};
}

// A number outside 0..4095 in an order would index past the table, which constant evaluation does
// not allow, so the build stops. Each of these tables takes 4096 bytes.
constexpr auto kQueueManagerPlaces = placesOf(kQueueManagerOrder);
constexpr auto kQueuePlaces = placesOf(kQueueOrder);
constexpr auto kChannelPlaces = placesOf(kChannelOrder);
constexpr auto kProcessPlaces = placesOf(kProcessOrder);
constexpr auto kNamelistPlaces = placesOf(kNamelistOrder);
constexpr auto kStorageClassPlaces = placesOf(kStorageClassOrder);
constexpr auto kLocalQueuePlaces = placesOf(kLocalQueueOrder);
constexpr auto kRemoteQueuePlaces = placesOf(kRemoteQueueOrder);
constexpr auto kAliasQueuePlaces = placesOf(kAliasQueueOrder);
constexpr auto kModelQueuePlaces = placesOf(kModelQueueOrder);
constexpr auto kAuthInfoPlaces = placesOf(kAuthInfoOrder);
constexpr auto kStructurePlaces = placesOf(kStructureOrder);
constexpr auto kListenerPlaces = placesOf(kListenerOrder);
constexpr auto kServicePlaces = placesOf(kServiceOrder);

// Every word list, and the attributes that take each, as one table the writer reads by
// attribute number: a switch over these sparse numbers cost the writer a chain of tests
// for every enumerated attribute.
constexpr const WordList* kWordLists[] = {nullptr,
                                          &kApplTypes,
                                          &kShareOptions,
                                          &kNoYes,
                                          &kDefinitionTypes,
                                          &kInhibits,
                                          &kUsages,
                                          &kDeliverySequences,
                                          &kQueueTypes,
                                          &kTriggerTypes,
                                          &kPlatforms,
                                          &kExpiryIntervals,
                                          &kEvents,
                                          &kScopes,
                                          &kServiceIntervalEvents,
                                          &kIndexTypes,
                                          &kBindings,
                                          &kGroupAuthorities,
                                          &kAuthTypes,
                                          &kRecoveries,
                                          &kNamelistTypes,
                                          &kSharedQueueNames,
                                          &kPersistentClasses,
                                          &kAddressVersions,
                                          &kClusterUses,
                                          &kAdoptChecks,
                                          &kAdoptAgents,
                                          &kReceiveTimeTypes,
                                          &kStacks,
                                          &kStartControls,
                                          &kServiceTypes,
                                          &kMonitorLevels,
                                          &kQueueAccounting,
                                          &kRecordings,
                                          &kControls,
                                          &kTransports,
                                          &kPutAuthorities,
                                          &kChannelTypes,
                                          &kAgentTypes,
                                          &kSpeeds,
                                          &kKeepAlives,
                                          &kClientAuths,
                                          &kCompressions,
                                          &kValidations,
                                          &kYesNo,
                                          &kBridgeSwitches,
                                          &kClusterDispositions,
                                          &kDispositions,
                                          &kGroupQueues,
                                          &kSecuritySwitches,
                                          &kLogTypes};

// Ties one attribute number, 0..4095, to the list that words its values. The position is one byte,
// so kWordLists can have at most 256 entries, counting the null one.
struct NumberList {
  std::int16_t number;
  std::uint8_t list;  // position in kWordLists
};
// Grouped by list position, not sorted by number; the lookup does not depend on the sequence.
// Positions are plain numbers, so a list inserted in the middle of kWordLists would shift the
// later ones and give their attributes other words: add new lists at the end. For example, {42,
// 12} selects kEvents, so value 1 of attribute 42 is ENABLED.
constexpr NumberList kNumberLists[] = {
    {1, 1},     {4, 2},     {5, 3},     {34, 3},    {92, 3},    {106, 3},   {115, 3},   {117, 3},
    {1515, 3},  {7, 4},     {9, 5},     {10, 5},    {12, 6},    {16, 7},    {20, 8},    {28, 9},
    {32, 10},   {39, 11},   {42, 12},   {43, 12},   {44, 12},   {47, 12},   {48, 12},   {49, 12},
    {50, 12},   {51, 12},   {52, 12},   {53, 12},   {55, 12},   {56, 12},   {64, 12},   {73, 12},
    {74, 12},   {75, 12},   {94, 12},   {99, 12},   {136, 12},  {1546, 12}, {45, 13},   {46, 14},
    {57, 15},   {61, 16},   {65, 17},   {66, 18},   {71, 19},   {72, 20},   {77, 21},   {78, 22},
    {93, 23},   {98, 24},   {102, 25},  {103, 26},  {112, 27},  {116, 28},  {119, 29},  {120, 29},
    {121, 30},  {122, 31},  {123, 31},  {124, 31},  {127, 31},  {128, 31},  {129, 31},  {130, 31},
    {133, 31},  {134, 32},  {137, 33},  {138, 33},  {139, 34},  {1601, 34}, {1501, 35}, {3294, 35},
    {3827, 35}, {1508, 36}, {1511, 37}, {1517, 38}, {1562, 39}, {1566, 40}, {1568, 41}, {1575, 42},
    {1576, 42}, {2783, 43}, {2784, 43}, {2785, 43}, {2787, 43}, {2788, 43}, {2789, 43}, {2790, 43},
    {2791, 43}, {2792, 43}, {2793, 43}, {2794, 43}, {2795, 43}, {2796, 43}, {2797, 43}, {2798, 43},
    {2799, 43}, {3275, 44}, {3279, 44}, {3786, 44}, {3791, 44}, {3825, 44}, {3830, 44}, {3835, 44},
    {3836, 44}, {3837, 44}, {3839, 44}, {3833, 44}, {3318, 45}, {3319, 45}, {3320, 45}, {3321, 45},
    {3322, 45}, {3323, 45}, {3324, 45}, {3568, 46}, {3570, 47}, {3788, 48}, {3807, 49}, {3808, 49},
    {3810, 49}, {3823, 50}};

// Numbers without an entry stay 0, which selects the null pointer at the head of kWordLists, so
// the lookup needs no separate test for them. If a number were entered twice the last entry would
// win, the reverse of placesOf.
constexpr std::array<std::uint8_t, 4096> listsByNumber() {
  std::array<std::uint8_t, 4096> lists{};
  for (const NumberList& entry : kNumberLists)
    lists[static_cast<std::size_t>(entry.number)] = entry.list;
  return lists;
}
constexpr std::array<std::uint8_t, 4096> kListByNumber = listsByNumber();

}  // namespace vz_command_words

// Takes two steps: attribute 78 gives position 22, which is kPersistentClasses, while attribute 6
// has no entry, gives position 0 and so null.
const cmvz::WordList* cmvz::wordsOf(int number) {
  using namespace vz_command_words;
  // Must come before the cast below, which would turn a negative number into a huge index.
  if (number < 0 || number >= static_cast<int>(kListByNumber.size())) return nullptr;
  return kWordLists[kListByNumber[static_cast<std::size_t>(number)]];
}

// For a type without an order the result has no numbers and a null `places`, so a caller must see
// that there are numbers before it indexes the table.
cmvz::OutputOrder cmvz::outputOrder(int number) {
  using namespace vz_command_words;
  switch (number) {
    case 0:
      return orderOf(kQueueManagerOrder, kQueueManagerPlaces);
    case 1:
      return orderOf(kQueueOrder, kQueuePlaces);
    // These nine types share one order and one table.
    case 2:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 15:
    case 16:
    case 19:
      return orderOf(kChannelOrder, kChannelPlaces);
    case 3:
      return orderOf(kProcessOrder, kProcessPlaces);
    case 4:
      return orderOf(kNamelistOrder, kNamelistPlaces);
    case 5:
      return orderOf(kLocalQueueOrder, kLocalQueuePlaces);
    case 6:
      return orderOf(kRemoteQueueOrder, kRemoteQueuePlaces);
    case 7:
      return orderOf(kAliasQueueOrder, kAliasQueuePlaces);
    case 8:
      return orderOf(kModelQueueOrder, kModelQueuePlaces);
    case 14:
      return orderOf(kStorageClassOrder, kStorageClassPlaces);
    case 20:
      return orderOf(kAuthInfoOrder, kAuthInfoPlaces);
    case 21:
      return orderOf(kStructureOrder, kStructurePlaces);
    case 22:
      return orderOf(kListenerOrder, kListenerPlaces);
    case 23:
      return orderOf(kServiceOrder, kServicePlaces);
    // Negative numbers end here too, along with 17, 18 and those above 23.
    default:
      return {};
  }
}
