// The value rules of CMVZAttributes: validate_phase1 and the rule book behind it. Most
// attributes follow one regular shape (a number, a set, a range, a length or a name,
// perhaps only on some platforms or at some levels): those are rows of a constant table
// indexed by attribute number. The rules whose shape is their own are code, one case
// each, in `irregular`.

#include <array>
#include <cstdio>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/directory_port.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_types.h"

namespace vz_value_rules {

// Names the component in the trace lines written by validate_phase1 and the SERVICE rule. Being
// constinit, it is ready before dynamic initialisation starts, so a rule that runs early finds it
// initialised.
constinit const zebhost::TraceUnit kTrace("VORCATTR");

// Any number that no rule knows.
constexpr unsigned kUnknownAttribute = 0x841964;

// Selects the branch taken in regular(). kSet and kRange first require a numeric value, so text
// that is no number is refused with the row's code whatever the limits are. kIrregular is the
// exception: checkValue sends it to irregular() instead.
enum class Check : unsigned char {
  kPass,          // no rule
  kNumber,        // numeric
  kSet,           // numeric and one of the set
  kRange,         // numeric and low..high
  kLength,        // at most `high` characters
  kName,          // isValidVZName
  kNameNotBlank,  // not blank and isValidVZName
  kIrregular,     // a rule of its own, in irregular()
};

// Platform groups the rows name (993 to 995 and 997 to 999 refine Unix; 996 is Windows 95).
enum class Group : unsigned char {
  kNone,
  kMainframe,       // 1
  kWindowsNT,       // 11
  kZeroOrKestrin,   // 0, 4
  kZeroMfKestrin,   // 0, 1, 4
  kEventPlatforms,  // 1, 3, 4, 11, Unix refinements
  kKestrinNT,       // 3, 4, 11, Unix refinements
  kInitPlatforms,   // 3, 4, 11, 13, Unix refinements
  kFipsPlatforms,   // 3, 11, Unix refinements
  kTcpPlatforms,    // 3, 4, 11, Unix refinements
  kAccounting,      // 3, 4, 11
};

// How a row's platform or level condition gates its check.
enum class Gate : unsigned char {
  // kOnly and the other two gates fail in opposite ways: kOnly answers with an error code when its
  // condition is not met, while kSkipOn and kGivenBit let the value through unchecked with 0.
  kNone,
  kOnly,      // refused with `refused` off the group
  kSkipOn,    // no rule on the group
  kGivenBit,  // only when the level is given and has `bit`
};

// Capacity of Row::set. The widest set in the table, that of 1511, has 9 values. A list longer
// than 14 would write past the array during constant evaluation, which the compiler rejects.
constexpr int kMaxSet = 14;

// One rule as plain constant data; which fields count depends on `check` and `gate`. kRange uses
// low and high, kLength uses high as its maximum, and kSet uses the first `count` entries of set.
// Fields that a row does not use keep their defaults.
struct Row {
  short number = 0;
  Check check = Check::kPass;
  unsigned code = 0;
  long low = 0;
  long high = 0;
  int count = 0;
  long set[kMaxSet] = {};
  Gate gate = Gate::kNone;
  Group group = Group::kNone;
  // Code for being off the group, kept apart from `code`, which reports a bad value. For attribute
  // 64, the value 2 on platform 1 gives 0x841903, while on platform 11 even a valid 0 gives
  // 0x841904.
  unsigned refused = 0;
  // Mask tested against the queue manager's level; read only for kGivenBit.
  int bit = 0;
};

// A number listed this way is known and accepts every value. Leaving it out of the table would
// instead make checkValue answer kUnknownAttribute.
constexpr Row pass(short number) { return Row{number}; }
// Only a marker: the rule itself is a case in irregular(). A number marked here without a matching
// case there ends as kUnknownAttribute.
constexpr Row irregular(short number) { return Row{number, Check::kIrregular}; }
constexpr Row number(short number, unsigned code) { return Row{number, Check::kNumber, code}; }
// Both bounds are inclusive: range(14, ..., 0, 9) accepts 0 and 9 and refuses 10.
constexpr Row range(short number, unsigned code, long low, long high) {
  return Row{number, Check::kRange, code, low, high};
}
// The maximum goes into `high`, and the 0 merely fills `low`. With a maximum of 20, a text of 20
// characters passes and one of 21 is refused.
constexpr Row length(short number, unsigned code, long maximum) { return Row{number, Check::kLength, code, 0, maximum}; }
constexpr Row name(short number, unsigned code) { return Row{number, Check::kName, code}; }
constexpr Row nameNotBlank(short number, unsigned code) { return Row{number, Check::kNameNotBlank, code}; }
// Copies the list into the fixed array, because a Row has to hold its values itself to be a
// compile-time constant; `count` separates real entries from the zero padding. Without it, 0 would
// seem to belong to a set such as {1, 2}.
constexpr Row set(short number, unsigned code, std::initializer_list<long> values) {
  Row row{number, Check::kSet, code};
  for (long value : values) row.set[row.count++] = value;
  return row;
}
// Takes a finished row by value and returns it with a gate added, so it can wrap a row of whatever
// check. A row has room for one gate: wrapping it twice would keep the outer gate.
constexpr Row only(Row row, Group group, unsigned refused) {
  row.gate = Gate::kOnly;
  row.group = group;
  row.refused = refused;
  return row;
}
// On the group the value is not looked at: attribute 8 passes on platforms 0 and 4 even when it is
// not numeric, and elsewhere has to be 1 or 0.
constexpr Row skipOn(Row row, Group group) {
  row.gate = Gate::kSkipOn;
  row.group = group;
  return row;
}
// Attribute 34, for instance, is checked against {1, 0} only where the level is known and has bit
// 0x4. At other levels its value passes.
constexpr Row givenBit(Row row, int bit) {
  row.gate = Gate::kGivenBit;
  row.bit = bit;
  return row;
}

// Largest number of nine decimal digits, the upper limit shared by many rows and by several cases
// of irregular().
constexpr long kNines = 999999999;

// clang-format off
constexpr Row kRows[] = {
    // No rule.
    pass(31), pass(32), pass(66), pass(2011), pass(2013), pass(2014), pass(2019), pass(2045), pass(2046),
    pass(2052), pass(2813), pass(2814), pass(2815), pass(2001), pass(3262), pass(3263), pass(3276), pass(3278),
    pass(3292), pass(3293), pass(3295), pass(3318), pass(3319), pass(3320), pass(3321), pass(3322), pass(3323),
    pass(3324), pass(3327), pass(3502), pass(3555), pass(3782), pass(3783), pass(3784), pass(3785), pass(3786),
    pass(3789), pass(3807), pass(3808), pass(3810), pass(3811), pass(3829), pass(3831), pass(3832), pass(3838),
    pass(4078), pass(4094),

    number(6, 0x8419D4), number(26, 0x8419D5), number(1502, 0x8419D7), number(3828, 0x8419DB),
    set(4, 0x841983, {4, 2}), set(5, 0x84198A, {1, 0}), set(9, 0x841982, {0, 1}), set(10, 0x841985, {0, 1}),
    set(12, 0x8419B1, {0, 1}), set(16, 0x841988, {0, 1}), set(20, 0x8419B0, {1, 2, 3, 6, 1001}),
    set(23, 0x841989, {1, 0}), set(28, 0x8419AF, {0, 1, 2, 3}), set(30, 0x841984, {1, 0}),
    set(42, 0x84197E, {1, 0}), set(43, 0x84197E, {1, 0}), set(44, 0x84197E, {1, 0}), set(48, 0x84197E, {1, 0}),
    set(49, 0x84197E, {1, 0}), set(50, 0x84197E, {1, 0}), set(52, 0x84197E, {1, 0}), set(53, 0x84197E, {1, 0}),
    set(56, 0x84197E, {1, 0}),
    set(46, 0x84198B, {0, 1, 2}), set(55, 0x8419BB, {0, 1}), set(61, 0x841A02, {0, 1}), set(71, 0x841943, {1, 2}),
    set(75, 0x841929, {0, 1}), set(78, 0x84193D, {0, 10}), set(93, 0x841909, {0, 1}), set(98, 0x8418EB, {-3, 0, 1}),
    set(121, 0x841899, {0, 1}), set(124, 0x8418E3, {-3, 0, 17, 33, 65}), set(137, 0x8418C1, {0, 1, 2}),
    set(138, 0x8418B1, {0, 1, 2}), set(139, 0x84189B, {2, 0, 1}), set(1511, 0x8419B3, {1, 2, 3, 4, 5, 6, 7, 9, 8}),
    set(1546, 0x841A04, {1, 0}), set(1575, 0x8418B3, {0, 8}), set(1576, 0x8418B5, {0, 1, 2, 4, 268435455}),
    set(1601, 0x8418D7, {0, 1, 2}),
    set(2779, 0x84197F, {1, 2, 3}), set(2780, 0x84197F, {1, 2, 3}), set(2781, 0x84197F, {1, 2, 3}),
    set(2782, 0x84197F, {1, 2, 3}), set(2783, 0x84197F, {1, 2, 3}), set(2784, 0x84197F, {1, 2, 3}),
    set(2785, 0x84197F, {1, 2, 3}), set(2787, 0x84197F, {1, 2, 3}), set(2788, 0x84197F, {1, 2, 3}),
    set(2789, 0x84197F, {1, 2, 3}), set(2790, 0x84197F, {1, 2, 3}), set(2791, 0x84197F, {1, 2, 3}),
    set(2792, 0x84197F, {1, 2, 3}), set(2793, 0x84197F, {1, 2, 3}), set(2794, 0x84197F, {1, 2, 3}),
    set(2795, 0x84197F, {1, 2, 3}), set(2796, 0x84197F, {1, 2, 3}), set(2797, 0x84197F, {1, 2, 3}),
    set(2798, 0x84197F, {1, 2, 3}), set(2799, 0x84197F, {1, 2, 3}),
    set(3275, 0x841A12, {1, 2}), set(3279, 0x841A09, {1, 2}), set(3294, 0x841A08, {1, 2}), set(3788, 0x841A1B, {1, 2}),
    set(3791, 0x841A13, {1, 2}), set(3823, 0x8419EA, {1, 2}), set(3825, 0x8419DD, {1, 2}), set(3830, 0x8419DA, {1, 2}),
    set(3833, 0x8419BA, {1, 2}), set(3835, 0x8419B7, {1, 2}), set(3836, 0x8419B9, {1, 2}), set(3837, 0x8419B8, {1, 2}),
    set(3839, 0x8419B6, {1, 2}),
    range(14, 0x8419C4, 0, 9), range(95, 0x8418E8, 0, 9), range(96, 0x8418E7, 0, 9), range(1565, 0x841A03, 0, 9),
    range(1577, 0x8418DB, 0, 9), range(1578, 0x8418D9, 0, 9),
    range(40, 0x8419C0, 0, 100), range(41, 0x8419C1, 0, 100), range(70, 0x84194A, 1, 4),
    range(1579, 0x8418DD, 1, 99), range(3817, 0x8419F0, 1, 256), range(3821, 0x8419EC, 1, 61),
    range(3822, 0x8419EB, 2, 62), range(1503, 0x8419C3, 0, 999999),
    range(11, 0x8419C7, 0, kNines), range(21, 0x8419CA, 0, kNines), range(25, 0x8419C8, 0, kNines),
    range(29, 0x8419CB, 0, kNines), range(54, 0x8419C9, 0, kNines), range(76, 0x84192D, 0, kNines),
    range(1504, 0x8419D0, 0, kNines), range(1505, 0x8419CF, 0, kNines), range(1506, 0x8419CD, 0, kNines),
    range(1507, 0x8419CC, 0, kNines), range(1509, 0x8419CE, 0, kNines), range(1521, 0x8418D5, 0, kNines),
    range(1544, 0x8419D1, 0, kNines), range(1545, 0x8419D2, 0, kNines), range(1602, 0x8418C5, 0, kNines),
    range(58, 0x841A00, 1, kNines), range(97, 0x8418FB, 1, kNines),

    nameNotBlank(2002, 0x841965), nameNotBlank(2016, 0x841965),
    name(2003, 0x841965), name(2008, 0x841965), name(2018, 0x841965), name(2024, 0x841965), name(2025, 0x841965),
    name(3289, 0x841965), name(3291, 0x841965), name(3505, 0x841965), name(3787, 0x841965), name(3790, 0x841965),
    name(3809, 0x841965), name(3824, 0x841965), name(3834, 0x841965),
    name(2012, 0x841968), name(2015, 0x841966), name(2017, 0x841966), name(2029, 0x8419FE), name(2035, 0x8419FE),
    name(2030, 0x841A01), name(2036, 0x841A01), nameNotBlank(3290, 0x841969), nameNotBlank(4095, 0x841969),

    length(2007, 0x84197A, 128), length(2021, 0x84197B, 128), length(2023, 0x84197C, 64),
    length(2034, 0x8419FF, 32), length(2048, 0x841947, 32), length(2078, 0x841897, 64),
    length(2079, 0x84189F, 255), length(2080, 0x84189D, 255), length(2081, 0x8418A3, 255),
    length(2082, 0x8418A1, 255), length(2083, 0x8418A7, 255), length(2084, 0x8418A5, 255),
    length(2786, 0x841976, 255), length(3552, 0x8418C9, 255), length(3554, 0x8418CB, 48),
    length(3507, 0x841975, 20),

    // Rules only on some platforms or at some levels.
    skipOn(set(8, 0x841987, {1, 0}), Group::kZeroOrKestrin),
    skipOn(range(22, 0x8419D3, 0, kNines), Group::kZeroOrKestrin),
    givenBit(set(34, 0x8419BD, {1, 0}), 0x4),
    givenBit(set(57, 0x8419BC, {0, 1, 2, 4, 5}), 0x1),
    givenBit(set(1562, 0x8419BE, {1, 2}), 0x2),
    only(set(64, 0x841903, {0, 1}), Group::kMainframe, 0x841904),
    only(set(65, 0x841905, {1, 2, 3, 4}), Group::kMainframe, 0x841906),
    only(set(74, 0x8418F3, {0, 1}), Group::kMainframe, 0x8418F4),
    only(set(77, 0x841927, {0, 1}), Group::kMainframe, 0x841928),
    only(set(99, 0x8418FD, {0, 1}), Group::kMainframe, 0x8418FE),
    only(range(100, 0x8418ED, 1, 9999), Group::kMainframe, 0x8418EE),
    only(range(101, 0x8418F5, 0, 9999), Group::kMainframe, 0x8418F6),
    only(set(102, 0x8418EF, {-1, 0, 1, 2}), Group::kMainframe, 0x8418F0),
    only(set(103, 0x8418F1, {0, 5}), Group::kMainframe, 0x8418F2),
    only(range(105, 0x8418F7, 1, 9999), Group::kMainframe, 0x8418F8),
    only(set(106, 0x841901, {0, 1}), Group::kMainframe, 0x841902),
    only(range(107, 0x84190D, 5, 9999), Group::kMainframe, 0x84190E),
    only(range(108, 0x841915, 0, 9999), Group::kMainframe, 0x841916),
    only(range(109, 0x841917, 0, 9999), Group::kMainframe, 0x841918),
    only(range(110, 0x84191B, 0, 65535), Group::kMainframe, 0x84191C),
    only(range(111, 0x84191D, 0, 999999), Group::kMainframe, 0x84191E),
    only(set(112, 0x841921, {0, 1, 2}), Group::kMainframe, 0x841922),
    only(range(113, 0x84191F, 0, 999999), Group::kMainframe, 0x841920),
    only(range(114, 0x84192F, 0, 9999), Group::kMainframe, 0x841930),
    only(set(115, 0x841931, {0, 1}), Group::kMainframe, 0x841932),
    only(set(116, 0x841935, {0, 1}), Group::kMainframe, 0x841936),
    only(set(117, 0x841937, {0, 1}), Group::kMainframe, 0x841938),
    only(range(118, 0x841939, 2, 2048), Group::kMainframe, 0x84193A),
    only(range(140, 0x841919, 0, 65535), Group::kMainframe, 0x84191A),
    only(length(2041, 0x841907, 12), Group::kMainframe, 0x841908),
    only(length(2071, 0x8418FF, 18), Group::kMainframe, 0x841900),
    only(length(2072, 0x84190F, 8), Group::kMainframe, 0x841910),
    only(length(2073, 0x841911, 8), Group::kMainframe, 0x841912),
    only(length(2074, 0x841913, 2), Group::kMainframe, 0x841914),
    only(length(2075, 0x841933, 8), Group::kMainframe, 0x841934),
    only(length(2086, 0x84193B, 8), Group::kMainframe, 0x84193C),
    only(set(73, 0x8418F9, {0, 2, 1}), Group::kEventPlatforms, 0x8418FA),
    only(range(131, 0x8418BB, 0, 604800), Group::kEventPlatforms, 0x8418BC),
    only(set(134, 0x8418E5, {-3, -1, 1, 0}), Group::kEventPlatforms, 0x8418E6),
    only(set(94, 0x84190B, {0, 1}), Group::kKestrinNT, 0x84190C),
    only(set(127, 0x8418BD, {0, 1}), Group::kKestrinNT, 0x8418BE),
    only(set(128, 0x8418BF, {-3, 0, -1, 17, 33, 65, 1}), Group::kKestrinNT, 0x8418C0),
    only(set(119, 0x841923, {0, 2}), Group::kInitPlatforms, 0x841924),
    only(set(92, 0x84192B, {0, 1}), Group::kFipsPlatforms, 0x84192C),
    only(set(129, 0x8418B9, {-3, 0, -1, 17, 33, 65}), Group::kTcpPlatforms, 0x8418BA),
    only(range(1522, 0x8418D1, 0, kNines), Group::kTcpPlatforms, 0x8418D2),
    only(set(130, 0x8418B7, {-3, -1, 17, 33, 65}), Group::kAccounting, 0x8418B8),
    only(set(133, 0x8418AF, {0, 1}), Group::kAccounting, 0x8418B0),
    only(range(135, 0x8418AD, 0, 604800), Group::kAccounting, 0x8418AE),
    only(set(136, 0x8418AB, {0, 1}), Group::kAccounting, 0x8418AC),
    only(range(1513, 0x8418CF, 0, kNines), Group::kWindowsNT, 0x8418D0),
    only(range(1518, 0x8418D3, 0, kNines), Group::kWindowsNT, 0x8418D4),
    only(range(1519, 0x8418C3, 0, kNines), Group::kWindowsNT, 0x8418C4),
    only(range(1520, 0x8418C7, 0, kNines), Group::kWindowsNT, 0x8418C8),

    // Rules of their own.
    irregular(1), irregular(2), irregular(3816), irregular(7), irregular(13), irregular(1510), irregular(15),
    irregular(24), irregular(47), irregular(1515), irregular(45), irregular(33), irregular(1563), irregular(1564),
    irregular(39), irregular(51), irregular(69), irregular(72), irregular(1566), irregular(1567),
    irregular(1568), irregular(2049), irregular(2050), irregular(2051), irregular(3544), irregular(3545),
    irregular(3520), irregular(3583), irregular(120), irregular(3521), irregular(2053), irregular(2077),
    irregular(2047), irregular(3517), irregular(3518), irregular(3527), irregular(2006), irregular(3503),
    irregular(3504), irregular(2026), irregular(2033), irregular(3508), irregular(3509), irregular(3510),
    irregular(3511), irregular(3534), irregular(3513), irregular(3514), irregular(3515), irregular(3516),
    irregular(3535), irregular(3799), irregular(3812), irregular(3814), irregular(3813), irregular(3815),
    irregular(3818), irregular(3819), irregular(3325), irregular(3569), irregular(122), irregular(123),
    irregular(1508), irregular(1517), irregular(3827), irregular(3820), irregular(3568), irregular(3570),
    irregular(1501), irregular(3501), irregular(3506), irregular(2039), irregular(4079), irregular(4076),
    irregular(4075), irregular(4077), irregular(3826), irregular(4093),
};
// clang-format on

constexpr int kNumbers = 4096;
// Has to differ from every row index. Zero would not do, as it is the index of the first row.
constexpr short kNoRow = -1;

// Row index by attribute number; a number with two rows does not compile.
constexpr std::array<short, kNumbers> buildIndex() {
  // A constexpr function needs its array initialised here, which sets the entries to 0. The loop
  // below then marks them as having no row; without it an unlisted number would find row 0, a
  // kPass row, and be accepted.
  std::array<short, kNumbers> index{};
  for (short& entry : index) entry = kNoRow;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    // Row numbers must lie in 0 to 4095. One outside would index past the array, which also stops
    // the constant evaluation and so the build.
    short& entry = index[static_cast<std::size_t>(kRows[i].number)];
    // Reaching a throw is not allowed in constant evaluation, so a duplicate number turns into a
    // compile error at the definition of kIndex, and nothing is thrown at run time.
    if (entry != kNoRow) throw "two rules for one attribute number";
    entry = static_cast<short>(i);
  }
  return index;
}
// Declaring it constexpr is what forces buildIndex to run in the compiler; the duplicate check
// depends on that. At run time, finding a rule is a single array access.
constexpr std::array<short, kNumbers> kIndex = buildIndex();

// 996 falls in the gap between the two ranges; rules that care about it name it themselves,
// usually next to 11, as transportType and MCAUSER do.
bool refinesUnix(int p) { return (p >= 993 && p <= 995) || (p >= 997 && p <= 999); }

// Plain Unix (3) is a Unix queue manager that names no refinement. The channel, logger,
// statistics, accounting and initiator attributes come with the level, not with the
// refinement: a plain Unix queue manager of that level has them and reports them, and
// its own defaults hold them, so the groups of those rules take it in. The level gate
// stays with the queue manager, whose real object carries them only at that level.
bool unixOfAnyKind(int p) { return p == 3 || refinesUnix(p); }

// The switch has no default, so compilers that warn about unhandled enumerators point at a newly
// added group. Platform 997, for example, belongs to the event, initiator, FIPS and TCP groups but
// not to kMainframe or kAccounting.
bool inGroup(Group group, int p) {
  switch (group) {
    case Group::kNone: return true;
    case Group::kMainframe: return p == 1;
    case Group::kWindowsNT: return p == 11;
    case Group::kZeroOrKestrin: return p == 0 || p == 4;
    case Group::kZeroMfKestrin: return p == 0 || p == 1 || p == 4;
    case Group::kEventPlatforms: return p == 1 || p == 4 || p == 11 || unixOfAnyKind(p);
    case Group::kKestrinNT: return p == 4 || p == 11 || unixOfAnyKind(p);
    case Group::kInitPlatforms: return p == 4 || p == 11 || p == 13 || unixOfAnyKind(p);
    case Group::kFipsPlatforms: return p == 3 || p == 11 || refinesUnix(p);
    case Group::kTcpPlatforms: return p == 3 || p == 4 || p == 11 || refinesUnix(p);
    case Group::kAccounting: return p == 3 || p == 4 || p == 11;
  }
  // Reached only for a value outside the enumeration; such a group contains no platform.
  return false;
}

// The platforms of the SSL rules: 1, 3, 4, 11 and the Unix refinements.
bool sslPlatform(int p) { return p == 1 || p == 3 || p == 4 || p == 11 || refinesUnix(p); }

// An unknown level is INT_MAX, whose value bits are all set, so this answers true for it with
// whatever bit the rules ask about. A rule that uses has() alone therefore treats an unknown level
// as the most capable one; where that is wrong, given() has to be tested first.
bool has(int level, int bit) { return (level & bit) != 0; }
// INT_MAX stands for a level that is not known. Many level-dependent rules then return 0, since
// they can't tell what the queue manager supports.
bool given(int level) { return level != INT_MAX; }

bool among(long value, std::initializer_list<long> values) {
  for (long allowed : values) {
    if (value == allowed) return true;
  }
  return false;
}

// 0 when the value is a number of the set, else `code`.
unsigned inSet(const CMVZValue& value, std::initializer_list<long> values, unsigned code) {
  return value.numeric && among(value.number, values) ? 0 : code;
}
// Inclusive at both ends; a value that is not numeric gets the same code as one out of range.
unsigned inRange(const CMVZValue& value, long low, long high, unsigned code) {
  return value.numeric && value.number >= low && value.number <= high ? 0 : code;
}
// Counts the characters of the value without its terminator, so an empty value passes whatever the
// maximum.
unsigned atMost(const CMVZValue& value, std::size_t maximum, unsigned code) {
  return value.length <= maximum ? 0 : code;
}
// Tests for no characters at all. A value made of spaces is not empty here, which is why some
// rules use isBlank instead.
bool empty(const CMVZValue& value) { return value.length == 0; }

// Applies a table row to a value once checkValue has dealt with the row's gate; it knows nothing
// of platform or level. Returns 0 for an acceptable value, otherwise the row's code.
unsigned regular(const Row& row, const CMVZValue& value) {
  switch (row.check) {
    // kIrregular is listed to complete the switch. checkValue calls irregular() for such rows and
    // does not come here.
    case Check::kPass:
    case Check::kIrregular:
      return 0;
    case Check::kNumber:
      return value.numeric ? 0 : row.code;
    case Check::kSet:
      if (value.numeric) {
        for (int i = 0; i < row.count; ++i) {
          if (row.set[i] == value.number) return 0;
        }
      }
      // Reached both by a value that is not numeric and by a number that matched no entry; the two
      // are reported alike.
      return row.code;
    case Check::kRange:
      return inRange(value, row.low, row.high, row.code);
    case Check::kLength:
      return atMost(value, static_cast<std::size_t>(row.high), row.code);
    case Check::kName:
      return CMVZAttributes::isValidVZName(value.text) ? 0 : row.code;
    case Check::kNameNotBlank:
      return !CMVZAttributes::isBlank(value.text) && CMVZAttributes::isValidVZName(value.text) ? 0 : row.code;
  }
  // Reached only if `check` holds no enumerator; the value is then refused rather than let
  // through.
  return row.code;
}

// A rule that is refused outright at a given level without bit 0x200, or also off the
// mainframe; otherwise the value check `then`.
template <typename Then>
unsigned mainframeAt0x200(CMVZRuleFacts& facts, unsigned refused, Then then) {
  const int level = facts.level();
  // Has to come before the bit test, because has() would find bit 0x200 in an unknown level and
  // the rule would go on to judge the platform.
  if (!given(level)) return 0;
  if (!has(level, 0x200) || facts.platform() != 1) return refused;
  return then();
}

// The SSL rules' gate: refused without bit 0x200, and without bit 0x1000 also off the
// SSL platforms.
bool sslRefused(CMVZRuleFacts& facts) {
  const int level = facts.level();
  return !has(level, 0x200) || (!has(level, 0x1000) && !sslPlatform(facts.platform()));
}

// CHANNEL: a valid name of at most 20 characters, or for a cluster-sender channel at a
// level with bit 0x100 one that is so once its "+QMNAME+" token is taken out.
unsigned channelName(const CMVZValue& value, CMVZRuleFacts& facts) {
  constexpr unsigned kCode = 0x841967;
  constexpr std::size_t kLongest = 20;
  // The length is compared first, so the helpers are not called for a text that is too long
  // anyway. They receive only a pointer, so `text` must be null-terminated.
  const auto valid = [](const char* text, std::size_t length) {
    return length <= kLongest && !CMVZAttributes::isBlank(text) && CMVZAttributes::isValidVZName(text);
  };
  if (valid(value.text, value.length)) return 0;
  // has() is also true for an unknown level, so there the token is accepted as well.
  if (facts.resourceNumber() != cmvz::kClusterSenderChannel || !has(facts.level(), 0x100)) return kCode;
  constexpr std::string_view kToken = "+QMNAME+";
  const std::string_view text(value.text, value.length);
  // Finds the first token only. A second one stays in the name and is judged as part of it.
  const std::size_t at = text.find(kToken);
  if (at == std::string_view::npos) return kCode;
  // The name without its token is at most as long as the value; names that fit the
  // limit fit a small buffer, longer ones fail on length alone.
  const std::size_t remaining = value.length - kToken.size();
  // This test protects the copies below. A value of 28 characters leaves 20, which with the
  // terminator exactly fills the 21-byte buffer; one of 29 is refused here.
  if (remaining > kLongest) return kCode;
  char buffer[kLongest + 1];
  std::memcpy(buffer, value.text, at);
  // Appends what follows the token. For "TO.+QMNAME+.X", `at` is 3 and `remaining` is 13 - 8 = 5,
  // so 2 characters are copied from offset 11, giving "TO..X".
  std::memcpy(buffer + at, value.text + at + kToken.size(), remaining - at);
  // The name checks take a plain C string and memcpy adds no terminator.
  buffer[remaining] = '\0';
  return valid(buffer, remaining) ? 0 : kCode;
}

// CONNAME of a channel.
unsigned channelConnection(const CMVZValue& value, CMVZRuleFacts& facts) {
  constexpr unsigned kCode = 0x84196D;
  const int p = facts.platform();
  if (p == 0) return 0;
  const int level = facts.level();
  // The short limit of 20 holds only for platform 4 at a level without bit 0x2. An unknown level
  // counts as having the bit and gets 264.
  const std::size_t limit = p == 4 && !has(level, 0x2) ? 20 : 264;
  const int t = facts.resourceNumber();
  const bool blank = CMVZAttributes::isBlank(value.text) != 0;
  // A cluster-receiver channel may leave CONNAME blank, but only with bit 0x100 in the level and a
  // transport type of 2. Both outcomes are settled in this block; a value that is not blank goes
  // on to the length test.
  if (t == cmvz::kClusterReceiverChannel && blank) {
    // The item can be null when the facts were built from given numbers. The transport type can't
    // be looked up then, so the blank is refused.
    if (!has(level, 0x100) || facts.item() == nullptr) return kCode;
    constexpr short kTransportType = 1501;
    CMAttribute transport;
    const CMConfigItem& item = *facts.item();
    // Reads the transport type from the item itself, so the verdict on CONNAME depends on another
    // attribute: changing 1501 can make a blank CONNAME acceptable or not. If it has no resolved
    // value, the blank is refused.
    if (!item.getResolvedAttribute(transport, CMAttributeKey(kTransportType, static_cast<short>(item.getApplicationId())))) {
      return kCode;
    }
    int ok = 0;
    const long type = transport.getValue(ok, 0);
    // Both parts are needed: `ok` tells whether the transport type could be read as a number at
    // all.
    return ok && type == 2 ? 0 : kCode;
  }
  // The channel types for which a blank value is an error. For the others, such as server and
  // receiver channels, a blank passes as long as it keeps within the limit.
  const bool namesPartner = t == cmvz::kSenderChannel || t == cmvz::kRequesterChannel ||
                            t == cmvz::kServerConnectionChannel || t == cmvz::kClusterSenderChannel ||
                            t == cmvz::kClientConnectionChannel;
  if (namesPartner && blank) return kCode;
  return atMost(value, limit, kCode);
}

// The accepted numbers depend on platform and level, with the most restrictive level bit tested
// first. On platform 11, a known level with 0x10 allows just 2, one with 0x20 or 0x4 allows 1 to
// 4, and one with none of these allows 1 to 3.
unsigned transportType(const CMVZValue& value, CMVZRuleFacts& facts) {
  constexpr unsigned kCode = 0x8419B4;
  if (!value.numeric) return kCode;
  const int p = facts.platform();
  const int level = facts.level();
  if (p == 0 || p == 2 || p == 11 || p == 996) {
    // given() matters here: an unknown level has every bit set and would otherwise be held to the
    // single value 2. Instead it falls to the next line and gets the widest set.
    if (given(level) && has(level, 0x10)) return inSet(value, {2}, kCode);
    if (has(level, 0x20)) return p == 0 ? inSet(value, {1, 2, 3, 4, 6}, kCode) : inSet(value, {1, 2, 3, 4}, kCode);
    return has(level, 0x4) ? inSet(value, {1, 2, 3, 4}, kCode) : inSet(value, {1, 2, 3}, kCode);
  }
  // The remaining platforms. Value 1 is accepted here only at levels without bit 0x20; an unknown
  // level counts as having it.
  if (!has(level, 0x20)) return inSet(value, {1, 2}, kCode);
  return p == 3 || p == 999 ? inSet(value, {2, 6}, kCode) : inSet(value, {2}, kCode);
}

// Two codes keep two causes apart: kLevelCode means the level does not support what was asked,
// kCode that the value does not suit this type. Value 2 gives 0x841A15 at level 0x4, but 0x841A14
// for a managed cluster at level 0x80.
unsigned sharingDisposition(const CMVZValue& value, CMVZRuleFacts& facts) {
  constexpr unsigned kCode = 0x841A14;
  constexpr unsigned kLevelCode = 0x841A15;
  if (!value.numeric) return kCode;
  const int level = facts.level();
  // Without bit 0x80 the default value 1 is the one number accepted, whatever the resource type.
  if (!has(level, 0x80)) return value.number == 1 ? 0 : kLevelCode;
  const int t = facts.resourceNumber();
  switch (t) {
    // The one type that may take the value 4.
    case cmvz::kLocalQueue:
      return inSet(value, {1, 2, 3, 4}, kCode);
    // Server channels need their own case: their number 10 lies inside the range 6 to 16 tested
    // further down, which would allow them 2 and 3 as well.
    case cmvz::kServerChannel:
    case cmvz::kManagedCluster:
    case cmvz::kClusterQueue:
      return inSet(value, {1}, kCode);
    case cmvz::kAuthInfo:
      // has() would claim bit 0x200 for an unknown level, so that case is settled first and
      // accepts whatever number was given.
      if (!given(level)) return 0;
      if (!has(level, 0x200)) return kLevelCode;
      // Value 5 is accepted for authentication information and for no other type.
      return inSet(value, {1, 2, 5, 3}, kCode);
    default:
      break;
  }
  // The range runs from remote queues (6) to cluster-receiver channels (16) and takes in model
  // queues and storage classes. It relies on the order of ResourceNumber, so renumbering those
  // constants would change this rule.
  const bool threeWays = t == cmvz::kProcess || t == cmvz::kNamelist || (t >= cmvz::kRemoteQueue && t <= 16) ||
                         t == cmvz::kClientConnectionChannel;
  return threeWays ? inSet(value, {1, 2, 3}, kCode) : inSet(value, {1}, kCode);
}

// CFSTRUCT of an application structure: upper-case letters and digits, not a digit first.
bool structureName(const CMVZValue& value) {
  if (value.length > 12) return false;
  for (std::size_t i = 0; i < value.length; ++i) {
    const char c = value.text[i];
    const bool letter = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// The value has to name a resource-group model that the item's configuration knows, so the answer
// can change as models are added or removed. Without an item or a configuration there is nowhere
// to look, and a name is refused.
unsigned resourceGroupPrototype(const CMVZValue& value, CMVZRuleFacts& facts) {
  constexpr unsigned kCode = 0x8419DE;
  if (empty(value)) return 0;
  const CMConfigItem* item = facts.item();
  CMConfigurationPorts* configuration = item != nullptr ? item->getConfiguration() : nullptr;
  if (configuration == nullptr) return kCode;
  return configuration->directory().findModel(value.text, CMObjectType(CMObjectType::kResourceGroupModel),
                                              CMResourceType(0)) != nullptr
             ? 0
             : kCode;
}

// No service can be defined on the mainframe, but its queue manager of the level with
// services holds these two of its own and reports them: their names are taken, any other
// is refused.
bool mainframeStandardService(const CMVZValue& value) {
  const std::string_view name(value.text, value.length);
  return name == "SYSTEM.DEFAULT.SERVICE" || name == "SYSTEM.BROKER";
}

// checkValue calls this for rows marked kIrregular. Those rows carry no gate, so each case does
// its own platform and level tests. Facts are fetched only by the cases that ask for them, which
// spares the others the search for the queue manager.
unsigned irregular(int number, const CMVZValue& value, CMVZRuleFacts& facts) {
  using A = CMVZAttributes;
  switch (number) {
    case 1:  // APPLTYPE: user types from 65536 up
      // Numbers from 65536 to 999999999 pass here; smaller ones must be in the list below. So 22
      // and 65536 are accepted, while 23 and 65535 are refused.
      if (value.numeric && value.number >= 65536 && value.number <= kNines) return 0;
      return inSet(value, {-1, 0, 1, 2, 3, 4, 5, 9, 6, 8, 11, 13, 12, 22}, 0x841980);
    case 2:  // CCSID
    case 3816:
      // No value and an empty value both pass as "not set". Anything else must be a number from 1
      // to 65535, so 0 is refused.
      return value.hasValue && !empty(value) ? inRange(value, 1, 65535, 0x8419F1) : 0;
    case 7:  // DEFTYPE
      // An unknown level counts as having bit 0x80, so the value 4 is accepted there too.
      return has(facts.level(), 0x80) ? inSet(value, {1, 2, 3, 4}, 0x841986) : inSet(value, {1, 2, 3}, 0x841986);
    case 13:  // MAXMSGL of a queue and of a channel
    case 1510: {
      constexpr unsigned kCode = 0x8419D9;
      if (!value.numeric) return kCode;
      const int p = facts.platform();
      // 4096 is the queue manager's resource type (1 x 4096 + 0). For a managed system of that
      // type on platform 0 or 1 any number passes, but text that is no number has already been
      // refused above.
      if (facts.objectType() == CMObjectType::kManagedSystem && facts.resourceType() == 4096 && (p == 0 || p == 1)) {
        return 0;
      }
      // The limits are 100 x 1048576 = 104857600 with bit 0x2 and 4 x 1048576 = 4194304 without
      // it. An unknown level gets the larger one.
      return inRange(value, 0, has(facts.level(), 0x2) ? 104857600 : 4194304, kCode);
    }
    case 15: {  // MAXDEPTH
      // Has a code of its own, so that a value that is no number can be told from a depth out of
      // range, which gives 0x841979.
      if (!value.numeric) return 0x8419D6;
      const int p = facts.platform();
      const int level = facts.level();
      // Platforms 0 and 1 have the large limit at every level; 4, 11 and the Unix refinements have
      // it from bit 0x200 on or when the level is unknown. So on platform 11 the limit is
      // 999999999 at level 0x200 but 640000 at level 0x2.
      const bool deep =
          ((!given(level) || has(level, 0x200)) && (p == 0 || p == 1 || p == 4 || p == 11 || refinesUnix(p))) ||
          (given(level) && !has(level, 0x200) && (p == 0 || p == 1));
      return inRange(value, 0, deep ? kNines : 640000, 0x841979);
    }
    case 24:  // TRIGGER, AUTHOREV, CONVERT: only off at a level with bit 0x10
    case 47:
    case 1515: {
      // The three attributes share one rule but keep their own codes, so the caller can still tell
      // which of them failed.
      const unsigned code = number == 24 ? 0x8419BF : number == 47 ? 0x8419E5 : 0x8419B2;
      const int level = facts.level();
      // Without given(), an unknown level would appear to have bit 0x10, and the value 1 would be
      // refused.
      if (given(level) && has(level, 0x10)) return inSet(value, {0}, code);
      return inSet(value, {1, 0}, code);
    }
    case 45: {  // SCOPE
      // On these platforms the value is not looked at, so even text that is no number passes.
      if (inGroup(Group::kZeroMfKestrin, facts.platform())) return 0;
      const int level = facts.level();
      if (given(level) && has(level, 0x10)) return inSet(value, {1}, 0x8419AE);
      return inSet(value, {1, 2}, 0x8419AE);
    }
    case 33:  // MAXUMSGS
      return inRange(value, 0, has(facts.level(), 0x2) ? kNines : 10000, 0x8419C2);
    case 1563:  // HBINT, BATCHINT
    case 1564: {
      const int level = facts.level();
      // Without a known level the values pass unchecked, and likewise at a level without bit 0x2
      // unless the platform is 13, where the ranges hold at every known level.
      if (!given(level) || !(has(level, 0x2) || facts.platform() == 13)) return 0;
      return number == 1563 ? inRange(value, 0, 999999, 0x8419C5) : inRange(value, 0, kNines, 0x8419C6);
    }
    case 39:  // EXPRYINT
      return mainframeAt0x200(facts, 0x84194B, [&] { return inRange(value, 0, 99999999, 0x84194C); });
    case 51:  // CONFIGEV
      return mainframeAt0x200(facts, 0x841951, [&] { return inSet(value, {1, 0}, 0x841952); });
    case 69:  // SSLTASKS
      return mainframeAt0x200(facts, 0x841963, [&] { return inRange(value, 0, 9999, 0x841962); });
    case 72: {  // NLTYPE
      const int level = facts.level();
      if (!given(level)) return 0;
      // Two situations share the code 0x841957: a level that does not have the attribute, and,
      // further down, a value other than 0 off the mainframe. A wrong value on the mainframe gives
      // 0x841956.
      if (!has(level, 0x200)) return 0x841957;
      if (facts.platform() == 1) return inSet(value, {0, 1, 2, 4, 1001}, 0x841956);
      return inSet(value, {0}, 0x841957);
    }
    case 1566: {  // KAINT: -1 is automatic
      const int level = facts.level();
      if (!given(level)) return 0;
      if (!has(level, 0x200)) return 0x841954;
      // Lies outside the range checked next, so it has to be accepted first; -2 is refused.
      if (value.numeric && value.number == -1) return 0;
      return inRange(value, 0, 99999, 0x841953);
    }
    case 1567: {  // BATCHHB
      const int level = facts.level();
      if (!given(level)) return 0;
      if (!has(level, 0x200)) return 0x84194F;
      return inRange(value, 0, 999999, 0x841950);
    }
    case 1568:  // SSLCAUTH
      if (!given(facts.level())) return 0;
      return sslRefused(facts) ? 0x84195B : inSet(value, {2, 1, 0}, 0x84195A);
    case 2049: {  // SSLKEYR
      const int level = facts.level();
      if (!given(level)) return 0;
      // Checks where the attribute may be used and not what it contains. Unlike in sslRefused, bit
      // 0x1000 does not lift the platform condition.
      return !has(level, 0x200) || !sslPlatform(facts.platform()) ? 0x84195F : 0;
    }
    case 2050: {  // SSLCRLNL
      const int level = facts.level();
      if (!given(level)) return 0;
      return !has(level, 0x200) ? 0x84195D : atMost(value, 64, 0x84195C);
    }
    case 2051: {  // SSLCRYP
      const int level = facts.level();
      if (!given(level)) return 0;
      if (!has(level, 0x200) || !inGroup(Group::kFipsPlatforms, facts.platform())) return 0x841945;
      return atMost(value, 256, 0x841944);
    }
    case 3544:  // SSLCIPH
      if (!given(facts.level())) return 0;
      if (sslRefused(facts)) return 0x841959;
      // The length is tested first, so isValidCipherSpec is called only for texts of at most 32
      // characters. Which specifications it accepts can depend on the platform passed to it.
      return value.length <= 32 && A::isValidCipherSpec(facts.platform(), value.text) ? 0 : 0x841958;
    case 3545:  // SSLPEER
      if (!given(facts.level())) return 0;
      if (sslRefused(facts)) return 0x841961;
      return atMost(value, facts.platform() == 1 ? 256 : 1024, 0x841960);
    case 3520: {  // LOCLADDR
      const int level = facts.level();
      // Depends on the level alone; the address text is not examined here. An unknown level
      // passes.
      return given(level) && !has(level, 0x200) ? 0x841955 : 0;
    }
    case 3583:  // STGCLASS of a queue
      return facts.platform() == 1 ? atMost(value, 8, 0x841971) : 0;
    case 120:  // SCMDSERV
      // On the mainframe the attribute is refused with its own code whatever the value is.
      return facts.platform() == 1 ? 0x841926 : inSet(value, {0, 2}, 0x841925);
    case 3521:  // LOCLNAME
      if (facts.platform() == 11) return atMost(value, 255, 0x8418CD);
      // Off platform 11 the attribute has to be empty, so clearing it is accepted everywhere.
      return empty(value) ? 0 : 0x8418CE;
    case 2053: {  // CONNAME of authentication information
      const int p = facts.platform();
      if (p == 1) return atMost(value, 48, 0x84196D);
      if (inGroup(Group::kTcpPlatforms, p)) return atMost(value, 264, 0x84196D);
      // Other platforms are refused outright, even with an empty value.
      return 0x841942;
    }
    case 2077:  // SERVICE
      if (!inGroup(Group::kTcpPlatforms, facts.platform())) {
        // These two names are accepted on platform 1 only; every other name there, the empty one
        // included, goes on to be refused.
        if (facts.platform() == 1 && mainframeStandardService(value)) return 0;
        if (kTrace.on(zebhost::kTraceDetail)) CMTraceLine(kTrace.name(), "VZ_ERROR_UNSUPPORTED_SERVICE_NAME");
        return 0x841896;
      }
      return empty(value) ? 0 : atMost(value, 32, 0x841895);
    case 2047:  // LDAPUSER
      return atMost(value, facts.platform() == 1 ? 256 : 1024, 0x841948);
    case 3517:  // USERID, PASSWORD
    case 3518: {
      const int p = facts.platform();
      // The range 993 to 999 is written out here and so includes 996, which refinesUnix leaves
      // out. On platforms not named, the length is not checked.
      if (p == 2 || p == 3 || p == 11 || (p >= 993 && p <= 999)) {
        return atMost(value, 12, number == 3517 ? 0x841973 : 0x841974);
      }
      return 0;
    }
    case 3527: {  // MCAUSER
      const int p = facts.platform();
      return atMost(value, p == 11 || p == 996 ? 64 : 12, 0x841972);
    }
    case 2006: {  // DEADQ
      const int level = facts.level();
      // At a known level with bit 0x10 the attribute has to stay empty. Otherwise it must be a
      // valid object name.
      if (given(level) && has(level, 0x10)) return empty(value) ? 0 : 0x8419E6;
      return A::isValidVZName(value.text) ? 0 : 0x8419E6;
    }
    case 3503: {  // MODENAME
      if (has(facts.level(), 0x1000)) return 0;
      // Comes before the blank test, so even nine blanks are refused.
      if (value.length > 8) return 0x841970;
      const int p = facts.platform();
      // The whole `||` chain is the condition of the conditional expression: on platforms 0 and 13
      // a name of up to 8 characters passes, elsewhere only a blank one does.
      return p == 0 || p == 13 || A::isBlank(value.text) ? 0 : 0x841970;
    }
    case 3504: {  // TPNAME
      const int p = facts.platform();
      // The limit is 64 with bit 0x1000 or on platform 0, and 17 on platform 13. On the remaining
      // platforms the value has to be empty.
      if (has(facts.level(), 0x1000) || p == 0) return atMost(value, 64, 0x84197D);
      if (p == 13) return atMost(value, 17, 0x84197D);
      return empty(value) ? 0 : 0x84197D;
    }
    case 2026:  // CHADEXIT, CLWLEXIT
    case 2033: {
      const int p = facts.platform();
      if (empty(value) || p == 0) return 0;
      // These two exits pass zeros for the last arguments, whereas the channel exits below pass a
      // flag taken from the level and the resource type.
      return A::isValidExitName(value.text, p, 0, 0) ? 0 : 0x84196C;
    }
    case 3508:  // channel exits
    case 3509:
    case 3510:
    case 3511:
    case 3534: {
      const int p = facts.platform();
      if (empty(value) || p == 0) return 0;
      const int level = facts.level();
      // Either bit is enough to set the flag, and an unknown level sets it too. The exit data rule
      // below makes the same test, and the two should stay in step.
      const int list = has(level, 0x4) || has(level, 0x200) ? 1 : 0;
      return A::isValidExitName(value.text, p, list, facts.resourceType()) ? 0 : 0x84196C;
    }
    case 3513:  // channel exit data
    case 3514:
    case 3515:
    case 3516:
    case 3535: {
      if (empty(value)) return 0;
      const int level = facts.level();
      // With either bit the data is judged by isValidExitData for the platform; without them it is
      // a single text of at most 32 characters.
      if (has(level, 0x4) || has(level, 0x200)) return A::isValidExitData(value.text, facts.platform()) ? 0 : 0x841977;
      return atMost(value, 32, 0x841977);
    }
    case 3799:  // HP NonStop names
    case 3812:
    case 3814:
    case 3813:
    case 3815:
    case 3818:
    case 3819: {
      const int p = facts.platform();
      if (empty(value) || p == 0) return 0;
      // The cases share the guard above and then part again on the same number, each with its own
      // check and code. The default stands for 3819, the one number of the group not named in this
      // inner switch.
      switch (number) {
        case 3799: return A::isValidTandemProcess(value.text, p) ? 0 : 0x841A20;
        case 3812: return A::isValidTandemProcess(value.text, p) ? 0 : 0x841A06;
        case 3814: return A::isValidTandemProcess(value.text, p) ? 0 : 0x8419F3;
        case 3813: return A::isValidHomeTerminal(value.text, p) ? 0 : 0x8419F4;
        case 3815: return A::isValidVolume(value.text, p) ? 0 : 0x8419F2;
        case 3818: return A::isValidFileName(value.text, p) ? 0 : 0x8419EF;
        default: return A::isValidPathName(value.text) ? 0 : 0x8419EE;
      }
    }
    case 3325: {  // BRLUXPN
      const int p = facts.platform();
      // The path is checked only on platforms 2, 3, 11 and the Unix refinements; on others the
      // value passes unread.
      if (empty(value) || !(p == 2 || p == 3 || p == 11 || refinesUnix(p))) return 0;
      return A::isValidPathName(value.text) ? 0 : 0x841A22;
    }
    case 3569:  // CFSTRUCT of a queue
      if (!has(facts.level(), 0x80)) return 0;
      return A::isValidStgClassName(value.text, 12) ? 0 : 0x841A18;
    case 122:  // MONCHL, MONQ
    case 123: {
      const unsigned code = number == 122 ? 0x8418DF : 0x8418E1;
      if (!value.numeric) return code;
      const int t = facts.resourceNumber();
      // The queue manager may take -1 but not -3; a single queue or channel may take -3 but not
      // -1. The two lists are not interchangeable.
      if (t == cmvz::kQueueManager) return inSet(value, {0, -1, 17, 33, 65}, code);
      // Types without the attribute get a code of their own, even for a number that would be valid
      // elsewhere. The test on `number` matters because both attributes share this case.
      if (number == 122 && t == cmvz::kClientConnectionChannel) return 0x8418E0;
      if (number == 123 && (t == cmvz::kRemoteQueue || t == cmvz::kAliasQueue)) return 0x8418E2;
      return inSet(value, {-3, 0, 17, 33, 65}, code);
    }
    case 1508: {  // PUTAUT
      const int p = facts.platform();
      if ((p == 0 || p == 1) && has(facts.level(), 0x20)) return inSet(value, {1, 2, 3, 4}, 0x8419B5);
      return inSet(value, {1, 2}, 0x8419B5);
    }
    case 1517: {  // MCATYPE
      const int p = facts.platform();
      const int level = facts.level();
      // Platforms 2, 11 and 996 have the rule at every level. 3, 4 and the Unix refinements need
      // bit 0x20, and platform 1 needs that bit and a cluster-receiver channel, resource type 4096
      // + 16 = 4112. Elsewhere the value passes unread.
      const bool applies =
          p == 2 || p == 11 || p == 996 ||
          (has(level, 0x20) && (p == 3 || p == 4 || refinesUnix(p) ||
                                (p == 1 && facts.resourceType() == cmvz::kApplicationId * 4096 +
                                                                      cmvz::kClusterReceiverChannel)));
      if (!applies) return 0;
      if (given(level) && has(level, 0x10)) return inSet(value, {1}, 0x8419D8);
      return inSet(value, {1, 2}, 0x8419D8);
    }
    case 3827: {  // CONNPROT
      constexpr unsigned kCode = 0x8419DC;
      if (!value.numeric) return kCode;
      // Zero is accepted on every platform and level, so the sets below need not list it.
      if (value.number == 0) return 0;
      const int p = facts.platform();
      if (p == 0 || p == 2 || p == 11) {
        return has(facts.level(), 0x4) ? inSet(value, {1, 2, 3, 4}, kCode) : inSet(value, {1, 2, 3}, kCode);
      }
      return inSet(value, {1, 2}, kCode);
    }
    case 3820: {  // LOGSIZE
      constexpr unsigned kCode = 0x8419ED;
      if (!value.numeric) return kCode;
      const int p = facts.platform();
      // The range depends on the platform: 32 to 4095 here and 64 to 16384 on Unix. So 5000 is
      // refused on platform 11 and accepted on 3. On other platforms it only has to be a number.
      if (p == 2 || p == 11) return inRange(value, 32, 4095, kCode);
      if (p == 3 || refinesUnix(p)) return inRange(value, 64, 16384, kCode);
      return 0;
    }
    case 3568: {  // CLUSDISP
      if (!value.numeric) return 0x841A16;
      // As in sharingDisposition, a level without bit 0x80 accepts only 1 and reports other
      // numbers with the code for the level.
      if (!has(facts.level(), 0x80)) return value.number == 1 ? 0 : 0x841A17;
      const int t = facts.resourceNumber();
      // With bit 0x80 the type decides before the value, so for a type other than these two even 1
      // is refused.
      if (t != cmvz::kLocalQueue && t != cmvz::kClusterReceiverChannel) return 0x841A16;
      return inSet(value, {1, 2}, 0x841A16);
    }
    case 3570:
      return sharingDisposition(value, facts);
    case 1501:
      return transportType(value, facts);
    case 3501:
      return channelName(value, facts);
    case 3506:
      return channelConnection(value, facts);
    case 2039:  // CFSTRUCT of a structure
      return structureName(value) ? 0 : 0x841949;
    case 4079:  // STGCLASS, XCFGNAME, XCFMNAME
      return A::isValidStgClassName(value.text, 8) ? 0 : 0x8419DF;
    case 4076:
      return A::isValidStgClassName(value.text, 8) ? 0 : 0x8419E0;
    case 4075:
      return A::isValidStgClassName(value.text, 16) ? 0 : 0x8419E2;
    case 4077:  // PSID of a storage class
      // For other resource types the value passes, even when it is not numeric.
      return facts.resourceNumber() == cmvz::kStorageClass ? inRange(value, 0, 99, 0x8419E3) : 0;
    case 3826:
      return resourceGroupPrototype(value, facts);
    case 4093:  // NAMES
      return A::isValidVZNamelist(value.text) ? 0 : 0x84196A;
    // Reached only by a number that the table marks irregular but that has no case here, so adding
    // such a row means adding a case too.
    default:
      return kUnknownAttribute;
  }
}

// Dispositions whose own rule says what holds where the item's actual object cannot
// carry them: that more specific rule is applied rather than the shortcut.
bool ruledWithoutActual(int number) { return number == 3568 || number == 3570; }

}  // namespace vz_value_rules

using namespace vz_value_rules;

// Keeps a pointer to the item and not a copy, so the item has to outlive the facts.
CMVZRuleFacts::CMVZRuleFacts(const CMConfigItem& item) : item_(&item) {}

// For callers that already know some of the facts. A number passed as kUnread is fetched from the
// item when first needed, so the item may be null only if nothing has to be fetched; the rules
// that use the item directly test for null themselves.
CMVZRuleFacts::CMVZRuleFacts(int platform, int level, int resourceType, int objectType, const CMConfigItem* item)
    : item_(item), platform_(platform), level_(level), resourceType_(resourceType), objectType_(objectType) {}

// Finds the queue manager once and keeps it. `searched_` is separate from the result, so a search
// that finds nothing is not repeated either. It dereferences item_, so it must not be reached
// without an item.
const CMVZQueueManagerOf& CMVZRuleFacts::queueManager() {
  if (!searched_) {
    queueManager_ = CMVZQueueManagerOf(*item_);
    searched_ = true;
  }
  return queueManager_;
}

// Platform and level come from the same search, so asking for both costs one. A platform given to
// the constructor is returned without searching.
int CMVZRuleFacts::platform() {
  if (platform_ == kUnread) platform_ = queueManager().platform();
  return platform_;
}
int CMVZRuleFacts::level() {
  if (level_ == kUnread) level_ = queueManager().level();
  return level_;
}
int CMVZRuleFacts::resourceType() {
  if (resourceType_ == kUnread) resourceType_ = item_->getResourceType().getType();
  return resourceType_;
}
int CMVZRuleFacts::objectType() {
  if (objectType_ == kUnread) objectType_ = item_->getType().getType();
  return objectType_;
}

// Answers 0 for an acceptable value, otherwise an error code. The gate is settled before the value
// is looked at, so a wrong platform is reported in preference to a wrong value.
unsigned CMVZAttributes::checkValue(int number, const CMVZValue& value, CMVZRuleFacts& facts) {
  // Guards the array access below: kIndex has entries for 0 to 4095 only.
  if (number < 0 || number >= kNumbers) return kUnknownAttribute;
  const short index = kIndex[static_cast<std::size_t>(number)];
  if (index == kNoRow) return kUnknownAttribute;
  const Row& row = kRows[index];
  switch (row.gate) {
    case Gate::kNone:
      break;
    case Gate::kOnly:
      if (!inGroup(row.group, facts.platform())) return row.refused;
      break;
    case Gate::kSkipOn:
      if (inGroup(row.group, facts.platform())) return 0;
      break;
    case Gate::kGivenBit: {
      const int level = facts.level();
      // given() is needed because an unknown level seems to have every bit; without it the value
      // would be checked for a queue manager whose level nobody knows.
      if (!given(level) || !has(level, row.bit)) return 0;
      break;
    }
  }
  return row.check == Check::kIrregular ? irregular(number, value, facts) : regular(row, value);
}

// Judges only the first value of the attribute. It prepares the value in its text and numeric
// forms, leaves the verdict to checkValue and returns that code unchanged, 0 meaning accepted.
unsigned CMVZAttributes::validate_phase1(const CMAttribute& attribute, const CMConfigItem& item) const {
  const CMAttributeKey key = attribute.getAttrKey();
  const int number = key.getApplAttrKey();
  // A native attribute that the item's actual object can't have passes without its value being
  // read. The dispositions are tested first and are excluded from this shortcut.
  if (!ruledWithoutActual(number) && VZAttributes::isNativeVZAttribute(key) &&
      !item.canExistInActual(key.getFullAttrKey())) {
    return 0;
  }

  // The first value, read whole: on the stack when short, in storage of its own length
  // when not.
  constexpr std::size_t kShort = 256;
  const std::string_view all = attribute.valueTexts();
  // With a single value and no end mark, find gives npos and substr then takes the whole text.
  const std::string_view first = all.substr(0, all.find(CMAttribute::kValueEnd));
  char buffer[kShort];
  // Declared outside the branch because value.text may point into it until checkValue and the
  // trace are done.
  std::string longText;
  CMVZValue value;
  // Separates an attribute without a value from one whose value is an empty text; the CCSID rule
  // reads this flag.
  value.hasValue = attribute.getCount() > 0 ? 1 : 0;
  value.length = first.size();
  if (first.size() < kShort) {
    std::memcpy(buffer, first.data(), first.size());
    // The view is not null-terminated, but the rules pass value.text to functions that take a C
    // string.
    buffer[first.size()] = '\0';
    value.text = buffer;
  } else {
    longText.assign(first);
    value.text = longText.c_str();
  }
  // Sets the number and, through its argument, the numeric flag together. Without a value both
  // keep their defaults.
  if (value.hasValue) value.number = attribute.getValue(value.numeric, 0);

  // Made anew for each call, so what it remembers about the queue manager can't go stale between
  // validations.
  CMVZRuleFacts facts(item);
  const unsigned code = checkValue(number, value, facts);
  // The trace has no effect on the result. Testing the level first saves building the strings when
  // detail tracing is off.
  if (code != 0 && kTrace.on(zebhost::kTraceDetail)) {
    // The text needs at most 27 characters, 10 digits and 4 more, 41 in all, so it fits; snprintf
    // would cut it short rather than overrun.
    char line[64];
    std::snprintf(line, sizeof line, "Attribute Validation Error %u in ", code);
    char keyText[16];
    std::snprintf(keyText, sizeof keyText, "%X", static_cast<unsigned>(key.getFullAttrKey()));
    // The value goes into the trace through shownValue, which also gets the key, and not as raw
    // text. Keep it that way, so that how a value is shown can depend on its attribute.
    CMTraceLine(kTrace.name(), std::string(line) + item.getResourceNameText(80) + ". Key = " + keyText +
                                   "  Value = " + shownValue(key, std::string(first)));
  }
  return code;
}
