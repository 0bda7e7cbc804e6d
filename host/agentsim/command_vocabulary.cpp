/*
 * Constant tables that translate both ways between command keywords and the numbered attributes of
 * objects. Each row of the keyword table joins a spelling, a value form, an attribute number and a
 * bit mask of the object kinds that take it, and for enumerated values it points at one of the
 * word lists. Reading a command goes from spelling and kind to a row, and writing one goes from
 * number and kind back to a row. Both directions scan the same rows, so an edit to a row changes
 * reading and writing together. Everything is built at compile time and nothing is modified
 * afterwards.
 */
#include "host/agentsim/command_vocabulary.h"

namespace zebhost::agentsim {
namespace {

// The words of the enumerated values, by what they choose.
constexpr ValueWord kNoYes[] = {{"NO", 0}, {"YES", 1}};
// The same two words as kNoYes with other numbers: NO is 2 here and 0 there. Which list a keyword
// row names therefore decides what is stored, so DEFPSIST(NO) stands for 0 while DEFQMGR(NO)
// stands for 2. Swapping the lists would still compile.
constexpr ValueWord kYesNo[] = {{"YES", 1}, {"NO", 2}};
// A third numbering of NO and YES, for RECOVER alone: NO is 1 here, which is YES in both lists
// above.
constexpr ValueWord kRecover[] = {{"NO", 1}, {"YES", 2}};
// The reverse of kEvents: for GET and PUT, ENABLED is 0 because the attribute counts the
// inhibition, so PUT(DISABLED) stands for 1.
constexpr ValueWord kInhibits[] = {{"ENABLED", 0}, {"DISABLED", 1}};
// Serves as the general off and on switch, not just for event keywords: IGQ, CHAD and the
// channels' AUTOSTART use it too. A word added here is offered to every one of those rows.
constexpr ValueWord kEvents[] = {{"DISABLED", 0}, {"ENABLED", 1}};
// The numbers are part of the attribute's encoding and do not follow the order of the words, so a
// position in the list can never stand in for the value.
constexpr ValueWord kShareOptions[] = {{"EXCL", 4}, {"SHARED", 2}};
constexpr ValueWord kDefinitionTypes[] = {{"PREDEFINED", 1}, {"PERMDYN", 2}, {"TEMPDYN", 3}};
constexpr ValueWord kUsages[] = {{"NORMAL", 0}, {"XMITQ", 1}};
constexpr ValueWord kDeliverySequences[] = {{"PRIORITY", 0}, {"FIFO", 1}};
// Whether triggering is on is a separate attribute: TRIGGER and NOTRIGGER set number 24, while
// these words set number 28. TRIGTYPE(NONE) and NOTRIGGER are therefore different statements, and
// one does not imply the other.
constexpr ValueWord kTriggerTypes[] = {{"NONE", 0}, {"FIRST", 1}, {"EVERY", 2}, {"DEPTH", 3}};
// Not interchangeable with kApplicationTypes, although many words appear in both: UNIX is 3 here
// and 6 there, WINDOWS 5 here and 9 there. Each word here has a number of its own, so a platform
// written out by its number keeps its exact word.
constexpr ValueWord kPlatforms[] = {
    {"BRANDOC", 1},  {"SELKIT", 2},  {"UNIX", 3},      {"KESTRIN", 4},  {"WINDOWS", 5},
    {"NT", 11},      {"VMS", 12},    {"NSK", 13},      {"LINUXT", 993}, {"LINUXV", 994},
    {"LINUXI", 995}, {"WIN95", 996}, {"SOLARIS", 997}, {"HPUX", 998},   {"DORVAN", 999}};
constexpr ValueWord kScopes[] = {{"QMGR", 1}, {"CELL", 2}};
constexpr ValueWord kServiceEvents[] = {{"NONE", 0}, {"HIGH", 1}, {"OK", 2}};
// The value 3 has no word. Numbers are spelled out in each pair, so such a gap needs no
// placeholder entry.
constexpr ValueWord kIndexTypes[] = {
    {"NONE", 0}, {"MSGID", 1}, {"CORRELID", 2}, {"MSGTOKEN", 4}, {"GROUPID", 5}};
constexpr ValueWord kBindings[] = {{"OPEN", 0}, {"NOTFIXED", 1}};
// Shares its numbers, and the words DEF and CTX, with kPutAuthorities, but 3 and 4 are spelled
// differently in the two lists, so they cannot be merged.
constexpr ValueWord kGroupAuthorities[] = {{"DEF", 1}, {"CTX", 2}, {"ONLYIGQ", 3}, {"ALTIGQ", 4}};
constexpr ValueWord kAuthTypes[] = {{"CRLLDAP", 1}};
// ALL has a number of its own, 1001, and is not the sum of the other values (1 + 2 + 4 = 7). A
// value must be matched whole against this list, not taken apart into bits.
constexpr ValueWord kNamelistTypes[] = {
    {"NONE", 0}, {"QUEUE", 1}, {"CLUSTER", 2}, {"AUTHINFO", 4}, {"ALL", 1001}};
constexpr ValueWord kSharedQmgrNames[] = {{"USE", 0}, {"IGNORE", 1}};
constexpr ValueWord kMessageClasses[] = {{"NORMAL", 0}, {"HIGH", 10}};
constexpr ValueWord kAddressVersions[] = {{"IPV4", 0}, {"IPV6", 1}};
constexpr ValueWord kClusterUses[] = {{"QMGR", -3}, {"LOCAL", 0}, {"ANY", 1}};
// Negative numbers are ordinary values in these lists. ALL is -1 here but 5 in kAdoptions just
// below, so -1 must not be used as a "no value" marker when a word is looked up.
constexpr ValueWord kAdoptChecks[] = {{"ALL", -1}, {"NONE", 0}, {"QMNAME", 1}, {"NETADDR", 2}};
constexpr ValueWord kAdoptions[] = {{"NO", 0}, {"ALL", 5}};
constexpr ValueWord kReceiveTimeTypes[] = {{"MULTIPLY", 0}, {"ADD", 1}, {"EQUAL", 2}};
constexpr ValueWord kStacks[] = {{"SINGLE", 0}, {"MULTIPLE", 1}};
constexpr ValueWord kStartModes[] = {{"QMGR", 0}, {"MANUAL", 2}};
constexpr ValueWord kServiceTypes[] = {{"COMMAND", 0}, {"SERVER", 1}};
// One list for queue manager, queue and channel keywords alike. It says nothing about which words
// suit which kind of object, since the kinds mask in a row limits the keyword and not its words.
constexpr ValueWord kMonitoring[] = {{"OFF", 0},   {"ON", 1},    {"LOW", 17}, {"MEDIUM", 33},
                                     {"HIGH", 65}, {"QMGR", -3}, {"NONE", -1}};
// The four words carry the same numbers as in kMonitoring, but LOW, MEDIUM and HIGH are absent, so
// ACCTQ has no word for 17, 33 or 65.
constexpr ValueWord kAccounting[] = {{"NONE", -1}, {"OFF", 0}, {"ON", 1}, {"QMGR", -3}};
constexpr ValueWord kRecordings[] = {{"DISABLED", 0}, {"QUEUE", 1}, {"MSG", 2}};
constexpr ValueWord kControls[] = {{"QMGR", 0}, {"STARTONLY", 1}, {"MANUAL", 2}};
constexpr ValueWord kTransports[] = {
    {"LU62", 1}, {"TCP", 2}, {"NETBIOS", 3}, {"SPX", 4}, {"UDP", 6}};
constexpr ValueWord kPutAuthorities[] = {{"DEF", 1}, {"CTX", 2}, {"ONLYMCA", 3}, {"ALTMCA", 4}};
constexpr ValueWord kAgentTypes[] = {{"PROCESS", 1}, {"THREAD", 2}};
constexpr ValueWord kSpeeds[] = {{"NORMAL", 1}, {"FAST", 2}};
constexpr ValueWord kClientAuths[] = {{"REQUIRED", 0}, {"OPTIONAL", 1}};
// The single methods are separate bits, 1, 2, 4 and 8, and ANY is 2 to the power 28 less 1, which
// has all of those bits set. COMPHDR and COMPMSG are kWord rows, so a mixture such as 3 has no
// word in this list.
constexpr ValueWord kCompressions[] = {{"NONE", 0},     {"RLE", 1},    {"ZLIBFAST", 2},
                                       {"ZLIBHIGH", 4}, {"SYSTEM", 8}, {"ANY", 268435455}};
constexpr ValueWord kDispositions[] = {
    {"QMGR", 1}, {"GROUP", 2}, {"COPY", 3}, {"SHARED", 4}, {"PRIVATE", 5}};
// The first two entries of kDispositions with the same numbers, kept apart so that CLUSDISP does
// not offer COPY, SHARED or PRIVATE.
constexpr ValueWord kClusterDispositions[] = {{"QMGR", 1}, {"GROUP", 2}};
// Used by QIGQ, where DISABLED is 2. The similarly named IGQ goes through kEvents, where DISABLED
// is 0.
constexpr ValueWord kGroupQueues[] = {{"ENABLED", 1}, {"DISABLED", 2}};
constexpr ValueWord kLogTypes[] = {{"CIRCULAR", 1}, {"LINEAR", 2}};
// The platform words after the first of a value are read, never written; DEF names the
// default type.
constexpr ValueWord kApplicationTypes[] = {
    {"HESTRA", 1}, {"BRANDOC", 2},     {"ULD", 3},     {"SELKIT", 4},     {"DOS", 5},
    {"UNIX", 6},   {"KESTRIN", 8},     {"WINDOWS", 9}, {"WINDOWSNT", 11}, {"VMS", 12},
    {"NSK", 13},   {"FOLIOAGENT", 22}, {"DEF", 11},    {"DORVAN", 6},     {"HPUX", 6},
    {"LINUXI", 6}, {"LINUXV", 6},      {"LINUXT", 6},  {"SOLARIS", 6}};
// OFF is the only form for 0, because the number range of EXPRYINT starts at 1.
constexpr ValueWord kExpiries[] = {{"OFF", 0}};
// AUTO is -1, just outside KAINT's range of 0 to 99999, so the word and the numbers never overlap
// and 0 stays an ordinary number.
constexpr ValueWord kKeepAlives[] = {{"AUTO", -1}};

// The kinds of object, as bits of their resource numbers.
constexpr std::uint32_t bit(int number) {
  // The one is unsigned and 32 bits wide, so number 31 is still well defined. A number below 0 or
  // above 31 is undefined behaviour: in the constants below it would stop the build, but at run
  // time nothing catches it here, which is why both lookups test the kind before calling.
  return std::uint32_t{1} << number;
}
// These positions must equal the resource numbers that callers pass as `kind`. For example, kind 5
// is tested as 1 << 5 = 32, which is kLocal. Changing a position silently moves every keyword of
// that kind to another one.
constexpr std::uint32_t kQmgr = bit(0);
constexpr std::uint32_t kProcess = bit(3);
constexpr std::uint32_t kNamelist = bit(4);
constexpr std::uint32_t kLocal = bit(5);
constexpr std::uint32_t kRemote = bit(6);
constexpr std::uint32_t kAlias = bit(7);
constexpr std::uint32_t kModel = bit(8);
constexpr std::uint32_t kSdr = bit(9);
constexpr std::uint32_t kSvr = bit(10);
constexpr std::uint32_t kRcvr = bit(11);
constexpr std::uint32_t kRqstr = bit(12);
constexpr std::uint32_t kSvrconn = bit(13);
constexpr std::uint32_t kStgclass = bit(14);
constexpr std::uint32_t kClussdr = bit(15);
constexpr std::uint32_t kClusrcvr = bit(16);
constexpr std::uint32_t kClntconn = bit(19);
constexpr std::uint32_t kAuthinfo = bit(20);
constexpr std::uint32_t kCfstruct = bit(21);
constexpr std::uint32_t kListener = bit(22);
constexpr std::uint32_t kService = bit(23);
// Bits 5 to 8, so 32 + 64 + 128 + 256 = 480. A keyword that only some queue kinds take lists them
// singly, as GET does by leaving out kRemote.
constexpr std::uint32_t kQueues = kLocal | kRemote | kAlias | kModel;
// The channel kinds are not consecutive: kStgclass sits at 14 between kSvrconn and kClussdr, and
// 17 and 18 are not used here. A test for numbers from 9 to 19 would wrongly take those in, so the
// kinds are named one by one.
constexpr std::uint32_t kChannels =
    kSdr | kSvr | kRcvr | kRqstr | kSvrconn | kClussdr | kClusrcvr | kClntconn;

// Leaves the words empty and the range at 0 to 0. For this form the zeros mean that the table
// states no limits, not that 0 is the only number allowed. These helpers fill CommandKeyword by
// position, so its field order must not change without them.
constexpr CommandKeyword integer(const char* keyword, int number, std::uint32_t kinds) {
  return {keyword, ValueKind::kInteger, number, kinds};
}
constexpr CommandKeyword text(const char* keyword, int number, std::uint32_t kinds) {
  return {keyword, ValueKind::kString, number, kinds};
}
// Differs from text() only in the value kind, which tells the user of the row to split the value
// at commas. NAMES goes through here as well as the exits.
constexpr CommandKeyword list(const char* keyword, int number, std::uint32_t kinds) {
  return {keyword, ValueKind::kList, number, kinds};
}
// The row keeps a view of the word list, not a copy, so `words` must be an array that lives as
// long as the table, as the namespace-level lists above do.
constexpr CommandKeyword word(const char* keyword, int number, std::span<const ValueWord> words,
                              std::uint32_t kinds) {
  return {keyword, ValueKind::kWord, number, kinds, words};
}
// Both bounds belong to the range. They are neighbouring parameters of the same type, so swapping
// them compiles but leaves a range that no number fits. For APPLTYPE the range starts at 65536,
// well above its word values, so 6 is reached only through a word and is written back as UNIX, the
// first word with that number.
constexpr CommandKeyword wordOrNumber(const char* keyword, int number,
                                      std::span<const ValueWord> words, long lowest, long highest,
                                      std::uint32_t kinds) {
  return {keyword, ValueKind::kWordOrNumber, number, kinds, words, lowest, highest};
}
// Flags come in pairs of rows with the same number and kinds and opposite values, as SHARE states
// 1 and NOSHARE states 0 for number 23. Both rows are needed: with one missing, its value could no
// longer be written. The empty words and two zeros only fill the positions before flagValue.
constexpr CommandKeyword flag(const char* keyword, int number, long value, std::uint32_t kinds) {
  return {keyword, ValueKind::kFlag, number, kinds, {}, 0, 0, value};
}

// In keyword order. The exits and their data take lists: each comma of the value ends
// one exit.
constexpr CommandKeyword kKeywords[] = {
    integer("ACCTCINT", 135, kQmgr),
    word("ACCTONO", 136, kEvents, kQmgr),
    word("ACCTQ", 134, kAccounting, kQmgr | kLocal | kModel),
    word("ACCTVZI", 133, kMonitoring, kQmgr),
    integer("ACTCHL", 100, kQmgr),
    word("ACTIVREC", 138, kRecordings, kQmgr),
    integer("ADAPTER", 1519, kListener),
    text("ADDR", 3552, kListener),
    word("ADOPTCHK", 102, kAdoptChecks, kQmgr),
    word("ADOPTMCA", 103, kAdoptions, kQmgr),
    text("APPLICID", 2001, kProcess),
    wordOrNumber("APPLTYPE", 1, kApplicationTypes, 65536, 999999999, kProcess),
    text("ATCHQMGR", 3327, kSdr | kSvr | kClussdr),
    word("AUTCHINIT", 3825, kYesNo, kQmgr),
    word("AUTHOREV", 47, kEvents, kQmgr),
    word("AUTHTYPE", 66, kAuthTypes, kAuthinfo),
    word("AUTOCREATE", 3836, kYesNo, kQmgr),
    word("AUTOLISTEN", 3830, kYesNo, kQmgr),
    word("AUTOSTART", 1546, kEvents, kSdr | kSvr | kRcvr | kRqstr | kSvrconn),
    word("AUTOSTART", 3839, kYesNo, kQmgr),
    word("AUTTRIGMON", 3791, kYesNo, kQmgr),
    integer("BACKLOG", 1602, kListener),
    integer("BATCHHB", 1567, kSdr | kSvr | kClussdr | kClusrcvr),
    integer("BATCHINT", 1564, kSdr | kSvr | kClussdr | kClusrcvr),
    integer("BATCHSZ", 1502, kSdr | kSvr | kRcvr | kRqstr | kClussdr | kClusrcvr),
    text("BOQNAME", 2019, kLocal | kModel),
    integer("BOTHRESH", 22, kLocal | kModel),
    word("BRIDGEEV", 74, kEvents, kQmgr),
    word("BRLAURCV", 3319, kEvents, kSvrconn | kClntconn),
    word("BRLAUSND", 3320, kEvents, kSvrconn | kClntconn),
    word("BRLAUTH", 3321, kEvents, kChannels),
    word("BRLCONAU", 3318, kEvents, kChannels),
    word("BRLENCR", 3324, kEvents, kChannels),
    word("BRLRECV", 3322, kEvents, kSvrconn | kClntconn),
    word("BRLSEND", 3323, kEvents, kSvrconn | kClntconn),
    text("BRLUXPN", 3325, kChannels),
    integer("CCSID", 2, kQmgr),
    integer("CFLEVEL", 70, kCfstruct),
    text("CFSTRUCT", 3569, kLocal | kModel),
    word("CHAD", 55, kEvents, kQmgr),
    word("CHADEV", 56, kEvents, kQmgr),
    text("CHADEXIT", 2026, kQmgr),
    integer("CHIADAPS", 101, kQmgr),
    integer("CHIDISPS", 105, kQmgr),
    text("CHINTQ", 3824, kQmgr),
    word("CHLEV", 73, kEvents, kQmgr),
    word("CLUSDISP", 3568, kClusterDispositions, kLocal | kClusrcvr),
    text("CLUSNL", 2030, kLocal | kRemote | kAlias | kClussdr | kClusrcvr),
    text("CLUSNMLNM", 3290, kQmgr),
    text("CLUSNMPNM", 3289, kQmgr),
    text("CLUSRCVNM", 3292, kQmgr),
    text("CLUSRGNM", 3293, kQmgr),
    text("CLUSRVPNM", 3291, kQmgr),
    text("CLUSTER", 2029, kLocal | kRemote | kAlias | kClussdr | kClusrcvr),
    text("CLWLDATA", 2034, kQmgr),
    text("CLWLEXIT", 2033, kQmgr),
    integer("CLWLLEN", 58, kQmgr),
    integer("CLWLMRUC", 97, kQmgr),
    integer("CLWLPRTY", 96, kQmgr | kLocal | kRemote | kAlias),
    integer("CLWLPRTY", 1578, kClussdr | kClusrcvr),
    integer("CLWLRANK", 95, kQmgr | kLocal | kRemote | kAlias),
    integer("CLWLRANK", 1577, kClussdr | kClusrcvr),
    word("CLWLUSEQ", 98, kClusterUses, kQmgr | kLocal),
    integer("CLWLWGHT", 1579, kClussdr | kClusrcvr),
    word("CMDEV", 99, kEvents, kQmgr),
    text("CMDINQ", 2003, kQmgr),
    integer("CMDLEVEL", 31, kQmgr),
    integer("COMMANDS", 1520, kListener),
    word("COMPHDR", 1575, kCompressions, kChannels),
    word("COMPMSG", 1576, kCompressions, kChannels),
    word("CONFGSEC", 3807, kNoYes, kQmgr),
    word("CONFIGEV", 51, kEvents, kQmgr),
    text("CONNAME", 2053, kAuthinfo),
    text("CONNAME", 3506, kSdr | kSvr | kRqstr | kClussdr | kClusrcvr | kClntconn),
    word("CONNPROT", 3827, kTransports, kQmgr),
    word("CONTROL", 139, kControls, kService),
    word("CONTROL", 1601, kControls, kListener),
    word("CONVERT", 1515, kNoYes, kSdr | kSvr | kClussdr | kClusrcvr),
    text("DEADQ", 2006, kQmgr),
    word("DEFBIND", 61, kBindings, kLocal | kRemote | kAlias),
    text("DEFINIFILE", 3818, kQmgr),
    integer("DEFPRTY", 6, kQueues),
    word("DEFPSIST", 5, kNoYes, kQueues),
    word("DEFQMGR", 3837, kYesNo, kQmgr),
    word("DEFSOPT", 4, kShareOptions, kLocal | kModel),
    word("DEFTYPE", 7, kDefinitionTypes, kLocal | kModel),
    text("DEFXMITQ", 2025, kQmgr),
    text("DESCR", 2011, kProcess),
    text("DESCR", 2013, kQueues),
    text("DESCR", 2014, kQmgr),
    text("DESCR", 2046, kAuthinfo),
    text("DESCR", 2052, kCfstruct),
    text("DESCR", 2078, kService),
    text("DESCR", 3502, kChannels),
    text("DESCR", 3555, kListener),
    text("DESCR", 4078, kStgclass),
    text("DESCR", 4094, kNamelist),
    integer("DISCINT", 1503, kSdr | kSvr | kSvrconn | kClussdr | kClusrcvr),
    word("DISTL", 34, kNoYes, kQmgr | kLocal | kModel),
    text("DNSGROUP", 2071, kQmgr),
    word("DNSWLM", 106, kNoYes, kQmgr),
    text("ENVRDATA", 2007, kProcess),
    integer("EXECCTRL", 3817, kQmgr),
    wordOrNumber("EXPRYINT", 39, kExpiries, 1, 99999999, kQmgr),
    word("FORCEUSER", 3786, kYesNo, kQmgr),
    word("GET", 9, kInhibits, kLocal | kAlias | kModel),
    flag("HARDENBO", 8, 1, kLocal | kModel),
    integer("HBINT", 1563, kChannels),
    text("HOMETERM", 3813, kQmgr),
    word("IGQ", 64, kEvents, kQmgr),
    word("IGQAUT", 65, kGroupAuthorities, kQmgr),
    text("IGQUSER", 2041, kQmgr),
    word("INDXTYPE", 57, kIndexTypes, kLocal | kModel),
    word("INHIBTEV", 48, kEvents, kQmgr),
    text("INITQ", 2008, kLocal | kModel),
    word("IPADDRV", 93, kAddressVersions, kQmgr),
    wordOrNumber("KAINT", 1566, kKeepAlives, 0, 99999, kChannels),
    text("LDAPPWD", 2048, kAuthinfo),
    text("LDAPUSER", 2047, kAuthinfo),
    word("LOCALEV", 49, kEvents, kQmgr),
    text("LOCLADDR", 3520, kSdr | kSvr | kRqstr | kClussdr | kClusrcvr | kClntconn),
    text("LOCLNAME", 3521, kListener),
    word("LOGGEREV", 94, kEvents, kQmgr),
    text("LOGPATH", 3819, kQmgr),
    integer("LOGPRIM", 3822, kQmgr),
    integer("LOGSEC", 3821, kQmgr),
    integer("LOGSIZE", 3820, kQmgr),
    word("LOGTYPE", 3823, kLogTypes, kQmgr),
    integer("LONGRTY", 1507, kSdr | kSvr | kClussdr | kClusrcvr),
    integer("LONGTMR", 1506, kSdr | kSvr | kClussdr | kClusrcvr),
    integer("LSTRTMR", 107, kQmgr),
    text("LU62ARM", 2074, kQmgr),
    integer("LU62CHL", 108, kQmgr),
    text("LUGROUP", 2072, kQmgr),
    text("LUNAME", 2073, kQmgr),
    integer("MAXCHL", 109, kQmgr),
    integer("MAXDEPTH", 15, kLocal | kModel),
    integer("MAXHANDS", 11, kQmgr),
    integer("MAXMSGL", 13, kQmgr | kLocal | kModel),
    integer("MAXMSGL", 1510, kChannels),
    integer("MAXPRTY", 14, kQmgr),
    integer("MAXUMSGS", 33, kQmgr),
    text("MCANAME", 3507, kSdr | kSvr | kRqstr | kClussdr),
    word("MCATYPE", 1517, kAgentTypes, kSdr | kSvr | kRqstr | kClussdr | kClusrcvr),
    text("MCAUSER", 3527, kSdr | kSvr | kRcvr | kRqstr | kSvrconn | kClussdr | kClusrcvr),
    text("MODENAME", 3503, kSdr | kSvr | kRqstr | kClussdr | kClusrcvr | kClntconn),
    word("MONACLS", 124, kMonitoring, kQmgr),
    word("MONCHL", 122, kMonitoring, kChannels | kQmgr),
    word("MONQ", 123, kMonitoring, kQmgr | kLocal | kModel),
    list("MRDATA", 3535, kRcvr | kRqstr | kClusrcvr),
    list("MREXIT", 3534, kRcvr | kRqstr | kClusrcvr),
    integer("MRRTY", 1544, kRcvr | kRqstr | kClusrcvr),
    integer("MRTMR", 1545, kRcvr | kRqstr | kClusrcvr),
    list("MSGDATA", 3514, kSdr | kSvr | kRcvr | kRqstr | kSvrconn | kClussdr | kClusrcvr),
    word("MSGDLVSQ", 16, kDeliverySequences, kLocal | kModel),
    list("MSGEXIT", 3509, kSdr | kSvr | kRcvr | kRqstr | kSvrconn | kClussdr | kClusrcvr),
    integer("MYCOMPORT", 3828, kQmgr),
    text("MYCONNAME", 3829, kQmgr),
    list("NAMES", 4093, kNamelist),
    integer("NETPRTY", 1565, kClusrcvr),
    word("NLTYPE", 72, kNamelistTypes, kNamelist),
    flag("NOHARDENBO", 8, 0, kLocal | kModel),
    word("NOPCF", 3833, kYesNo, kQmgr),
    flag("NOSHARE", 23, 0, kLocal | kModel),
    flag("NOTRIGGER", 24, 0, kLocal | kModel),
    word("NPMCLASS", 78, kMessageClasses, kLocal | kModel),
    word("NPMSPEED", 1562, kSpeeds, kSdr | kSvr | kRcvr | kRqstr | kClussdr | kClusrcvr),
    text("NSKPROC", 3814, kQmgr),
    integer("NTBNAMES", 1513, kListener),
    integer("OPORTMAX", 140, kQmgr),
    integer("OPORTMIN", 110, kQmgr),
    text("PASSWORD", 3518, kSdr | kSvr | kRqstr | kClussdr | kClntconn),
    word("PERFMEV", 53, kEvents, kQmgr),
    word("PLATFORM", 32, kPlatforms, kQmgr),
    integer("PORT", 1522, kListener),
    text("PRINCIPLE", 3785, kQmgr),
    text("PROCESS", 2012, kLocal | kModel),
    text("PROTOGRP", 3826, kQmgr),
    integer("PSID", 4077, kStgclass),
    word("PUT", 10, kInhibits, kQueues),
    word("PUTAUT", 1508, kPutAuthorities, kRcvr | kRqstr | kSvrconn | kClusrcvr),
    integer("QDEPTHHI", 40, kLocal | kModel),
    integer("QDEPTHLO", 41, kLocal | kModel),
    word("QDPHIEV", 43, kEvents, kLocal | kModel),
    word("QDPLOEV", 44, kEvents, kLocal | kModel),
    word("QDPMAXEV", 42, kEvents, kLocal | kModel),
    word("QIGQ", 3788, kGroupQueues, kQmgr),
    text("QMNAME", 2015, kClntconn),
    text("QSGDEADQ", 3787, kQmgr),
    word("QSGDISP", 3570, kDispositions,
         kChannels | kQueues | kProcess | kNamelist | kStgclass | kAuthinfo),
    text("QSGNAME", 3789, kQmgr),
    word("QSVCIEV", 46, kServiceEvents, kLocal | kModel),
    integer("QSVCINT", 54, kLocal | kModel),
    list("RCVDATA", 3516, kChannels),
    list("RCVEXIT", 3511, kChannels),
    integer("RCVTIME", 111, kQmgr),
    integer("RCVTMIN", 113, kQmgr),
    word("RCVTTYPE", 112, kReceiveTimeTypes, kQmgr),
    word("RECOVER", 71, kRecover, kCfstruct),
    text("REMATCQMA", 3834, kQmgr),
    word("REMOTEEV", 50, kEvents, kQmgr),
    word("REMOTEQMGR", 3835, kYesNo, kQmgr),
    text("REPLYQPRFX", 3809, kQmgr),
    text("REPOS", 2035, kQmgr),
    text("REPOSNL", 2036, kQmgr),
    integer("RETINTVL", 21, kLocal | kModel),
    text("RNAME", 2018, kRemote),
    word("ROUTEREC", 137, kRecordings, kQmgr),
    text("RQMNAME", 2017, kRemote),
    word("SCHINIT", 119, kStartModes, kQmgr),
    word("SCMDSERV", 120, kStartModes, kQmgr),
    word("SCOPE", 45, kScopes, kLocal | kRemote | kAlias),
    list("SCYDATA", 3513, kChannels),
    list("SCYEXIT", 3508, kChannels),
    list("SENDDATA", 3515, kChannels),
    list("SENDEXIT", 3510, kChannels),
    integer("SEQWRAP", 1509, kSdr | kSvr | kRcvr | kRqstr | kClussdr | kClusrcvr),
    word("SERVTYPE", 121, kServiceTypes, kService),
    integer("SESSIONS", 1518, kListener),
    flag("SHARE", 23, 1, kLocal | kModel),
    integer("SHORTRTY", 1505, kSdr | kSvr | kClussdr | kClusrcvr),
    integer("SHORTTMR", 1504, kSdr | kSvr | kClussdr | kClusrcvr),
    integer("SOCKET", 1521, kListener),
    word("SQQMNAME", 77, kSharedQmgrNames, kQmgr),
    word("SSLCAUTH", 1568, kClientAuths, kSdr | kSvr | kRcvr | kRqstr | kSvrconn | kClusrcvr),
    text("SSLCIPH", 3544, kChannels),
    text("SSLCRLNL", 2050, kQmgr),
    text("SSLCRYP", 2051, kQmgr),
    word("SSLEV", 75, kEvents, kQmgr),
    word("SSLFIPS", 92, kNoYes, kQmgr),
    text("SSLKEYR", 2049, kQmgr),
    text("SSLPEER", 3545, kChannels),
    integer("SSLRKEYC", 76, kQmgr),
    integer("SSLTASKS", 69, kQmgr),
    text("STARTARG", 2080, kService),
    text("STARTCMD", 2079, kService),
    word("STATACLS", 130, kMonitoring, kQmgr),
    word("STATCHL", 129, kMonitoring, kQmgr | kSdr | kSvr | kRcvr | kRqstr | kClussdr | kClusrcvr),
    integer("STATINT", 131, kQmgr),
    word("STATQ", 128, kMonitoring, kQmgr | kLocal | kModel),
    word("STATVZI", 127, kMonitoring, kQmgr),
    text("STDERR", 2084, kService),
    text("STDOUT", 2083, kService),
    text("STGCLASS", 3583, kLocal | kModel),
    text("STOPARG", 2082, kService),
    text("STOPCMD", 2081, kService),
    word("STRSTPEV", 52, kEvents, kQmgr),
    word("SUPDYNQ", 3808, kNoYes, kQmgr),
    integer("SYNCPOINT", 30, kQmgr),
    text("TARGQ", 2002, kAlias),
    integer("TCPCHL", 114, kQmgr),
    word("TCPKEEP", 115, kNoYes, kQmgr),
    text("TCPNAME", 2075, kQmgr),
    word("TCPSTACK", 116, kStacks, kQmgr),
    text("TPNAME", 3504,
         kSdr | kSvr | kRqstr | kSvrconn | kClussdr | kClusrcvr | kClntconn | kListener),
    word("TRAXSTR", 117, kNoYes, kQmgr),
    integer("TRAXTBL", 118, kQmgr),
    text("TRIGDATA", 2023, kLocal | kModel),
    integer("TRIGDPTH", 29, kLocal | kModel),
    flag("TRIGGER", 24, 1, kLocal | kModel),
    integer("TRIGINT", 25, kQmgr),
    text("TRIGMONQ", 3790, kQmgr),
    integer("TRIGMPRI", 26, kLocal | kModel),
    word("TRIGTYPE", 28, kTriggerTypes, kLocal | kModel),
    word("TRPTYPE", 1501, kTransports, kChannels | kListener),
    word("USAGE", 12, kUsages, kLocal | kModel),
    text("USERDATA", 2021, kProcess),
    text("USERID", 3517, kSdr | kSvr | kRqstr | kClussdr | kClntconn),
    text("VOLUME", 3815, kQmgr),
    text("VZCBUILD", 3782, kQmgr),
    text("VZSQSERV", 3799, kQmgr),
    text("VZSSSERV", 3812, kQmgr),
    text("VZVCMVC", 3783, kQmgr),
    text("VZVVERSION", 3784, kQmgr),
    text("XCFGNAME", 4076, kStgclass),
    text("XCFMNAME", 4075, kStgclass),
    text("XMITQ", 2024, kRemote),
    text("XMITQ", 3505, kSdr | kSvr),
};

}  // namespace

// The comparison is exact, so the caller must have put `text` in upper case already. The kind
// picks among rows with the same keyword: XMITQ gives number 2024 for kind 6, 3505 for kind 9, and
// null for kind 5. Rows that repeat a keyword must have masks that do not overlap, or the later
// one could never be found for the shared kind.
const CommandKeyword* commandKeywordFor(std::string_view text, int kind) {
  // Has to come before bit(kind), whose shift is undefined outside 0 to 31. An unknown kind thus
  // reads as one that takes no keywords.
  if (kind < 0 || kind > 31) return nullptr;
  // The loop variable must stay a reference. The address handed back then points into the static
  // table and remains valid for the whole run, whereas a copy would leave it dangling.
  for (const CommandKeyword& keyword : kKeywords) {
    // The whole spelling must match, so DEF does not find DEFBIND, and an empty text finds
    // nothing.
    if ((keyword.kinds & bit(kind)) != 0 && text == keyword.keyword) return &keyword;
  }
  return nullptr;
}

// For a plain row `value` plays no part: number 57 on kind 5 gives INDXTYPE whether or not the
// value has a word, and the caller has to check that itself. For a flag the value picks the row,
// so number 24 on kind 5 gives TRIGGER for 1 and NOTRIGGER for 0.
const CommandKeyword* commandKeywordOf(int number, int kind, long value) {
  if (kind < 0 || kind > 31) return nullptr;
  const CommandKeyword* pair = nullptr;
  for (const CommandKeyword& keyword : kKeywords) {
    // Number and kind must both fit. Number 2024 gives XMITQ on kind 6 but nothing on kind 9,
    // where the same keyword sets 3505.
    if (keyword.number != number || (keyword.kinds & bit(kind)) == 0) continue;
    // A flag row whose value differs must not end the search, since its partner may stand much
    // further down: for number 24 and value 1, NOTRIGGER is met first and TRIGGER only later.
    if (keyword.kind != ValueKind::kFlag || keyword.flagValue == value) return &keyword;
    // Only the first row of the pair is kept, so the fallback follows table order: value 7 gives
    // HARDENBO for number 8 but NOSHARE for number 23.
    if (pair == nullptr) pair = &keyword;
  }
  // Null here means that the kind has no such attribute. A flag row returned from here does not
  // state the value asked for, so a caller that needs an exact match must compare flagValue.
  return pair;
}

// A view of the static table itself, in table order, so the caller neither owns nor frees it and
// it stays valid throughout the run. The rows are constant and can only be read through it.
std::span<const CommandKeyword> commandKeywords() {
  return kKeywords;
}

}  // namespace zebhost::agentsim
