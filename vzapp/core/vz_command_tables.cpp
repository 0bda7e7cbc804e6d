/*
 * Turns command words into rows of two constant tables, one of keywords and one of value words.
 * CMVZCommandIndexes lays hash indexes of row numbers over both on the first call of instance(); a
 * lookup hashes its text, walks the slots from there and compares whole texts until it meets the
 * row or an empty slot. A further array leads from a keyword's number straight to its row. Build
 * and lookup must share hashOf, the slot mask and the one-step walk: a change to one side alone
 * makes words unfindable.
 */
#include "vzapp/core/vz_command_tables.h"

#include <algorithm>
#include <iterator>
#include <mutex>

namespace vz_command_tables {

// Lookups hash, so the rows need not be alphabetical (VZCAPLVL follows MONQ). Their order still
// matters where a number repeats, as 8, 23, 24 and 1523 do: the earlier row is the one indexed by
// number, so moving rows can change that answer. The array is constexpr and therefore ready before
// any static object is constructed at run time.
constexpr CMVZKeywordRow kKeywords[] = {
    {"ACCTONO", 4, 136},     {"ACCTCINT", 2, 135},    {"ACCTVZI", 4, 133},
    {"ACCTQ", 4, 134},       {"ACTCHL", 2, 100},      {"ACTIVREC", 4, 138},
    {"ADAPTER", 2, 1519},    {"ADDR", 3, 3552},       {"ADOPTCHK", 4, 102},
    {"ADOPTMCA", 4, 103},    {"ALTDATE", 3, 2027},    {"ALTTIME", 3, 2028},
    {"APPLICID", 3, 2001},   {"APPLTYPE", 1, 1},      {"ATCHQMGR", 3, 3327},
    {"AUTCHINIT", 4, 3825},  {"AUTH", 3, 2813},       {"AUTHINFO", 3, 2045},
    {"AUTHOREV", 4, 47},     {"AUTHTYPE", 4, 66},     {"AUTOCREATE", 4, 3836},
    {"AUTOLISTEN", 4, 3830}, {"AUTOSTART", 1, 3839},  {"AUTTRIGMON", 4, 3791},
    {"BACKLOG", 2, 1602},    {"BATCHES", 2, 1537},    {"BATCHHB", 2, 1567},
    {"BATCHINT", 2, 1564},   {"BATCHSZ", 2, 1502},    {"BOQNAME", 3, 2019},
    {"BOTHRESH", 2, 22},     {"BRIDGEEV", 4, 74},     {"BUFSRCVD", 2, 1539},
    {"BUFSSENT", 2, 1538},   {"BYTSRCVD", 2, 1536},   {"BYTSSENT", 2, 1535},
    {"CCSID", 2, 2},         {"CFLEVEL", 2, 70},      {"CFSTRUCT", 1, 2039},
    {"CHAD", 4, 55},         {"CHADEV", 4, 56},       {"CHADEXIT", 3, 2026},
    {"CHANNEL", 3, 3501},    {"CHIADAPS", 2, 101},    {"CHIDISPS", 2, 105},
    {"CHINTQ", 3, 3824},     {"CHLEV", 4, 73},        {"CHLTYPE", 4, 1511},
    {"CHSTADA", 3, 3529},    {"CHSTATI", 3, 3528},    {"CLUSCNQMGR", 3, 3278},
    {"CLUSCQMDSC", 3, 3277}, {"CLUSDESC", 3, 3295},   {"CLUSDFPROT", 4, 3294},
    {"CLUSDISP", 4, 3568},   {"CLUSMGACN", 4, 3275},  {"CLUSMGREP", 4, 3279},
    {"CLUSNL", 3, 2030},     {"CLUSNMLNM", 3, 3290},  {"CLUSNMPNM", 3, 3289},
    {"CLUSRCVNM", 3, 3292},  {"CLUSRESMGR", 3, 3263}, {"CLUSRGNM", 3, 3293},
    {"CLUSRVPNM", 3, 3291},  {"CLUSSIGS", 3, 3811},   {"CLUSTER", 3, 2029},
    {"CLWLDATA", 3, 2034},   {"CLWLEXIT", 3, 2033},   {"CLWLLEN", 2, 58},
    {"CLWLMRUC", 2, 97},     {"CLWLPRTY", 1, 1578},   {"CLWLRANK", 1, 1577},
    {"CLWLUSEQ", 4, 98},     {"CLWLWGHT", 2, 1579},   {"CMDEV", 4, 99},
    {"CMDINQ", 3, 2003},     {"CMDLEVEL", 2, 31},     {"COMMANDS", 2, 1520},
    {"COMPHDR", 4, 1575},    {"COMPMSG", 4, 1576},    {"CONFGSEC", 4, 3807},
    {"CONFIGEV", 4, 51},     {"CONNAME", 1, 3506},    {"CONNPROT", 4, 3827},
    {"CONTROL", 1, 1601},    {"CONVERT", 4, 1515},    {"CURLUWID", 3, 3532},
    {"CURMSGS", 2, 1531},    {"CURRENT", 0, 1523},    {"CURSEQNO", 2, 1532},
    {"DEADQ", 3, 2006},      {"DEFBIND", 4, 61},      {"DEFINIFILE", 3, 3818},
    {"DEFPRTY", 2, 6},       {"DEFPSIST", 4, 5},      {"DEFQMGR", 4, 3837},
    {"DEFSOPT", 4, 4},       {"DEFTYPE", 4, 7},       {"DEFXMITQ", 3, 2025},
    {"DESCR", 1, 2014},      {"DISCINT", 2, 1503},    {"DISTL", 4, 34},
    {"DNSGROUP", 3, 2071},   {"DNSWLM", 4, 106},      {"ENVRDATA", 3, 2007},
    {"EXECCTRL", 2, 3817},   {"EXPRYINT", 1, 39},     {"FORCEUSER", 4, 3786},
    {"GET", 4, 9},           {"HARDENBO", 0, 8},      {"HBINT", 2, 1563},
    {"HOMETERM", 3, 3813},   {"IGNPREFX", 3, 2786},   {"IGQ", 4, 64},
    {"IGQAUT", 4, 65},       {"IGQUSER", 3, 2041},    {"INDOUBT", 4, 1528},
    {"INDXTYPE", 4, 57},     {"INHIBTEV", 4, 48},     {"INITQ", 3, 2008},
    {"IPADDRV", 4, 93},      {"JOBNAME", 3, 3530},    {"KAINT", 1, 1566},
    {"LDAPPWD", 3, 2048},    {"LDAPUSER", 3, 2047},   {"LISTENER", 3, 3554},
    {"LOCALEV", 4, 49},      {"LOCLADDR", 3, 3520},   {"LOCLNAME", 3, 3521},
    {"LOGGEREV", 4, 94},     {"LOGPATH", 3, 3819},    {"LOGPRIM", 2, 3822},
    {"LOGSEC", 2, 3821},     {"LOGSIZE", 2, 3820},    {"LOGTYPE", 4, 3823},
    {"LONGRTS", 2, 1540},    {"LONGRTY", 2, 1507},    {"LONGTMR", 2, 1506},
    {"LSTLUWID", 3, 3531},   {"LSTMSGDA", 3, 3525},   {"LSTMSGTI", 3, 3524},
    {"LSTRTMR", 2, 107},     {"LSTSEQNO", 2, 1529},   {"LU62ARM", 3, 2074},
    {"LU62CHL", 2, 108},     {"LUGROUP", 3, 2072},    {"LUNAME", 3, 2073},
    {"MAXCHL", 2, 109},      {"MAXDEPTH", 2, 15},     {"MAXHANDS", 2, 11},
    {"MAXMSGL", 1, 13},      {"MAXPRTY", 2, 14},      {"MAXUMSGS", 2, 33},
    {"MCANAME", 3, 3507},    {"MCASTAT", 4, 1542},    {"MCATYPE", 4, 1517},
    {"MCAUSER", 3, 3527},    {"MGSYSPLAT", 3, 2815},  {"MODENAME", 3, 3503},
    {"MONACLS", 4, 124},     {"MONCHL", 4, 122},      {"MONQ", 4, 123},
    {"VZCAPLVL", 2, 2814},   {"VZCBUILD", 3, 3782},   {"VZDEFPRES", 4, 2798},
    {"BRLAURCV", 4, 3319},   {"BRLAUSND", 4, 3320},   {"BRLAUTH", 4, 3321},
    {"BRLCONAU", 4, 3318},   {"BRLENCR", 4, 3324},    {"VZSQSERV", 3, 3799},
    {"BRLRECV", 4, 3322},    {"BRLSEND", 4, 3323},    {"VZSSSERV", 3, 3812},
    {"BRLUXPN", 3, 3325},    {"VZVCMVC", 3, 3783},    {"VZVVERSION", 3, 3784},
    {"MRDATA", 3, 3535},     {"MREXIT", 3, 3534},     {"MRRTY", 2, 1544},
    {"MRTMR", 2, 1545},      {"MSGDATA", 3, 3514},    {"MSGDLVSQ", 4, 16},
    {"MSGEXIT", 3, 3509},    {"MSGS", 2, 1534},       {"MYCOMPORT", 2, 3828},
    {"MYCONNAME", 3, 3829},  {"NAMELIST", 3, 4095},   {"NAMES", 5, 4093},
    {"NETPRTY", 2, 1565},    {"NLTYPE", 4, 72},       {"NOHARDENBO", 0, 8},
    {"NOPCF", 4, 3833},      {"NOSHARE", 0, 23},      {"NOTRIGGER", 0, 24},
    {"NPMCLASS", 4, 78},     {"NPMSPEED", 4, 1562},   {"NSKPROC", 3, 3814},
    {"NTBNAMES", 2, 1513},   {"OPORTMAX", 2, 140},    {"OPORTMIN", 2, 110},
    {"PASSWORD", 3, 3518},   {"PERFMEV", 4, 53},      {"PLATFORM", 4, 32},
    {"PORT", 2, 1522},       {"PRINCIPLE", 3, 3785},  {"PROCESS", 3, 2012},
    {"PROTOGRP", 3, 3826},   {"PSID", 2, 4077},       {"PUT", 4, 10},
    {"PUTAUT", 4, 1508},     {"QDEPTHHI", 2, 40},     {"QDEPTHLO", 2, 41},
    {"QDPHIEV", 4, 43},      {"QDPLOEV", 4, 44},      {"QDPMAXEV", 4, 42},
    {"QIGQ", 4, 3788},       {"QMGRHMCO", 4, 3810},   {"QMNAME", 3, 2015},
    {"QSGDEADQ", 3, 3787},   {"QSGDISP", 4, 3570},    {"QSGNAME", 3, 3789},
    {"QSVCIEV", 4, 46},      {"QSVCINT", 2, 54},      {"QUEUE", 3, 2016},
    {"RCVDATA", 3, 3516},    {"RCVEXIT", 3, 3511},    {"RCVTIME", 2, 111},
    {"RCVTMIN", 2, 113},     {"RCVTTYPE", 4, 112},    {"RECOVER", 4, 71},
    {"REMATCQMA", 3, 3834},  {"REMOTEEV", 4, 50},     {"REMOTEQMGR", 4, 3835},
    {"REPLYQPRFX", 3, 3809}, {"REPOS", 3, 2035},      {"REPOSNL", 3, 2036},
    {"RETINTVL", 2, 21},     {"RNAME", 3, 2018},      {"ROUTEREC", 4, 137},
    {"RQMNAME", 3, 2017},    {"SAVED", 0, 1523},      {"SCHINIT", 4, 119},
    {"SCMDSERV", 4, 120},    {"SCOPE", 4, 45},        {"SCYDATA", 3, 3513},
    {"SCYEXIT", 3, 3508},    {"SENDDATA", 3, 3515},   {"SENDEXIT", 3, 3510},
    {"SEQWRAP", 2, 1509},    {"SERVICE", 3, 2077},    {"SERVTYPE", 4, 121},
    {"SESSIONS", 2, 1518},   {"SHARE", 0, 23},        {"SHORTRTS", 2, 1541},
    {"SHORTRTY", 2, 1505},   {"SHORTTMR", 2, 1504},   {"SOCKET", 2, 1521},
    {"SQQMNAME", 4, 77},     {"SSLCAUTH", 4, 1568},   {"SSLCIPH", 3, 3544},
    {"SSLCRLNL", 3, 2050},   {"SSLCRYP", 3, 2051},    {"SSLEV", 4, 75},
    {"SSLFIPS", 4, 92},      {"SSLKEYR", 3, 2049},    {"SSLRKEYC", 2, 76},
    {"SSLPEER", 3, 3545},    {"SSLTASKS", 2, 69},     {"STARTARG", 3, 2080},
    {"STARTCMD", 3, 2079},   {"STATACLS", 4, 130},    {"STATCHL", 4, 129},
    {"STATINT", 2, 131},     {"STATVZI", 4, 127},     {"STATQ", 4, 128},
    {"STATUS", 4, 1527},     {"STDERR", 3, 2084},     {"STDOUT", 3, 2083},
    {"STGCLASS", 1, 3583},   {"STOPCMD", 3, 2081},    {"STOPARG", 3, 2082},
    {"STOPREQ", 4, 1543},    {"STRSTPEV", 4, 52},     {"SUPDYNQ", 4, 3808},
    {"SYNCPOINT", 2, 30},    {"TARGQ", 3, 2002},      {"TCPCHL", 2, 114},
    {"TCPKEEP", 4, 115},     {"TCPNAME", 3, 2075},    {"TCPSTACK", 4, 116},
    {"TPNAME", 3, 3504},     {"TRAXSTR", 4, 117},     {"TRAXTBL", 2, 118},
    {"TRIGDATA", 3, 2023},   {"TRIGDPTH", 2, 29},     {"TRIGGER", 0, 24},
    {"TRIGINT", 2, 25},      {"TRIGMONQ", 3, 3790},   {"TRIGMPRI", 2, 26},
    {"TRIGTYPE", 4, 28},     {"TRPTYPE", 4, 1501},    {"TYPE", 4, 20},
    {"USAGE", 4, 12},        {"USERDATA", 3, 2021},   {"USERID", 3, 3517},
    {"VALCHXMTQ", 4, 2795},  {"VALCLUSREP", 4, 2782}, {"VALCQCONFL", 4, 2779},
    {"VALCQMCONN", 4, 2781}, {"VALCQRESID", 4, 2780}, {"VALDFDLQ", 4, 2797},
    {"VALDFXMTQ", 4, 2796},  {"VALNMQNAM", 4, 2793},  {"VALNMREF", 4, 2784},
    {"VALPRQREF", 4, 2792},  {"VALQLXMTQ", 4, 2791},  {"VALQRXMTQ", 4, 2788},
    {"VALRCVCH", 4, 2794},   {"VALREPCLUS", 4, 2783}, {"VALRESPRP", 4, 2799},
    {"VALRMTQ", 4, 2789},    {"VALSTCLSS", 4, 2785},  {"VALTARGQ", 4, 2790},
    {"VALTRIGPR", 4, 2787},  {"VOLUME", 3, 3815},     {"XCFGNAME", 3, 4076},
    {"XCFMNAME", 3, 4075},   {"XMITQ", 1, 2024},
};

// "0" is the one-character word of the digit zero. STARTONLY stands twice; lookups find
// the first.
constexpr CMVZValueRow kValues[] = {
    {"0", 1, 0},          {"ADD", 0, 1},        {"DORVAN", 1, 6},      {"ALIAS", 0, 3},
    {"ALL", 1, 1001},     {"ALTIGQ", 0, 4},     {"ALTMCA", 0, 4},      {"ANY", 1, 1},
    {"AUTHINFO", 0, 4},   {"AUTO", 0, -1},      {"BINDING", 0, 1},     {"CELL", 0, 2},
    {"HESTRA", 0, 1},     {"CIRCULAR", 0, 1},   {"CLNTCONN", 0, 6},    {"CLUSRCVR", 0, 8},
    {"CLUSSDR", 0, 9},    {"CLUSTER", 0, 2},    {"COMMAND", 0, 0},     {"COPY", 0, 3},
    {"CORRELID", 0, 2},   {"CRLLDAP", 0, 1},    {"CTX", 0, 2},         {"DEF", 1, 65535},
    {"DEPTH", 0, 3},      {"DISABLED", 1, 0},   {"DOS", 0, 5},         {"ENABLED", 1, 0},
    {"EQUAL", 0, 2},      {"EVERY", 0, 2},      {"EXCEPTION", 0, 2},   {"EXCL", 0, 4},
    {"FAST", 0, 2},       {"FIFO", 0, 1},       {"FIRST", 0, 1},       {"GROUP", 1, 0},
    {"GROUPID", 0, 5},    {"HIGH", 1, 0},       {"HPUX", 1, 6},        {"IGNORE", 0, 1},
    {"ULD", 0, 3},        {"INHERITED", 0, 3},  {"IPV4", 0, 0},        {"IPV6", 0, 1},
    {"LINEAR", 0, 2},     {"LINUXI", 1, 6},     {"LINUXV", 1, 6},      {"LINUXT", 1, 6},
    {"LOCAL", 1, 1},      {"LOW", 0, 17},       {"LU62", 0, 1},        {"MANUAL", 1, 2},
    {"MEDIUM", 0, 33},    {"MODEL", 0, 2},      {"MSG", 0, 2},         {"MSGID", 0, 1},
    {"MSGTOKEN", 0, 4},   {"MULTIPLE", 0, 1},   {"MULTIPLY", 0, 0},    {"BRANDOC", 1, 2},
    {"NETADDR", 0, 2},    {"NETBIOS", 0, 3},    {"NO", 1, 0},          {"NODISPLAY", 0, 3},
    {"NONE", 1, 0},       {"NORMAL", 1, 0},     {"FOLIOAGENT", 0, 22}, {"NOTFIXED", 0, 1},
    {"NSK", 1, 13},       {"NT", 0, 11},        {"OFF", 1, 0},         {"OK", 0, 2},
    {"ON", 1, 1},         {"ONLYIGQ", 0, 3},    {"ONLYMCA", 0, 3},     {"OPEN", 0, 0},
    {"OPTIONAL", 0, 1},   {"SELKIT", 1, 4},     {"KESTRIN", 1, 8},     {"PAUSED", 0, 8},
    {"PERMDYN", 0, 2},    {"PREDEFINED", 0, 1}, {"PRIORITY", 0, 0},    {"PRIVATE", 0, 5},
    {"PROCESS", 0, 1},    {"QALIAS", 0, 3},     {"QLOCAL", 0, 1},      {"QMGR", 1, 0},
    {"QMNAME", 0, 1},     {"QMODEL", 0, 2},     {"QREMOTE", 0, 6},     {"QUEUE", 1, 1},
    {"RCVR", 0, 3},       {"RECEIVER", 0, 3},   {"REMOTE", 0, 6},      {"REQUESTER", 0, 4},
    {"REQUESTING", 0, 7}, {"REQUIRED", 0, 0},   {"RETRYING", 0, 5},    {"RLE", 0, 1},
    {"RQSTR", 0, 4},      {"RUNNING", 0, 3},    {"SDR", 0, 1},         {"SENDER", 0, 1},
    {"SERVER", 1, 1},     {"SHARED", 1, 0},     {"SINGLE", 0, 0},      {"SOLARIS", 1, 6},
    {"SPX", 0, 4},        {"SRVRCONN", 0, 7},   {"STARTING", 0, 2},    {"STARTONLY", 0, 1},
    {"STARTONLY", 1, 1},  {"STOPPED", 0, 6},    {"STOPPING", 0, 4},    {"SVR", 0, 2},
    {"SVRCONN", 0, 7},    {"SYSTEM", 0, 8},     {"TCP", 0, 2},         {"TEMPDYN", 0, 3},
    {"THREAD", 0, 2},     {"UDP", 0, 6},        {"UNIX", 1, 6},        {"USE", 0, 0},
    {"VMS", 1, 12},       {"WIN95", 0, 996},    {"WINDOWS", 1, 9},     {"WINDOWSNT", 0, 11},
    {"XMITQ", 0, 1},      {"YES", 1, 0},        {"ZLIBFAST", 0, 2},    {"ZLIBHIGH", 0, 4},
};

// A row added or dropped stops the build until the count here is changed too. That is the moment
// to check that kKeywordSlots still exceeds the row count: the walks end only at an empty slot, so
// a full index would make a lookup of an unknown word run forever.
static_assert(std::size(kKeywords) == 329);
// The same holds for kValueSlots. Numbers in this table do not identify a word: FIFO and FIRST
// both carry 1, YES and NO both carry 0. A row can thus be reached from its word but not from its
// number.
static_assert(std::size(kValues) == 132);

// The row text equals `text` as a whole: no prefix, no longer row.
bool sameText(const char* row, std::string_view text) {
  for (const char c : text) {
    // The row's end is tested first. A text longer than the row ("AUTHX" against "AUTH") stops
    // here, and a NUL inside the text cannot pass for the row's terminator and carry the pointer
    // beyond it.
    if (*row == '\0' || *row != c) return false;
    ++row;
  }
  // The text is used up and the row must be too: "AUTH" against "AUTHINFO" leaves "INFO" and
  // fails. An empty text would match only an empty row; neither table has one, so looking up an
  // empty text gives null.
  return *row == '\0';
}

}  // namespace vz_command_tables

// A view of the static array, not a copy, so it stays valid for the whole run, as do the row
// pointers findKeyword returns into the same array.
std::span<const CMVZKeywordRow> cmvz::keywordTable() {
  return vz_command_tables::kKeywords;
}
// Walking this view shows both STARTONLY rows, the second of which findValue does not return.
std::span<const CMVZValueRow> cmvz::valueTable() {
  return vz_command_tables::kValues;
}

// Threads that arrive together wait in call_once until one of them has finished the build, so none
// sees half-filled indexes. If the allocation throws, the flag stays unset and the next call tries
// again.
const CMVZCommandIndexes& CMVZCommandIndexes::instance() {
  static std::once_flag once;
  static const CMVZCommandIndexes* indexes = nullptr;
  // The object is never deleted, so the reference stays usable even in destructors of static
  // objects that run at exit.
  std::call_once(once, [] { indexes = new CMVZCommandIndexes(); });
  return *indexes;
}

// The 32-bit FNV-1a hash: for each byte, xor first, then multiply, with unsigned arithmetic
// wrapping at 32 bits. Case counts, so "auth" does not find the row AUTH; callers must pass words
// spelled as in the tables.
std::uint32_t CMVZCommandIndexes::hashOf(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  // The cast keeps bytes above 127 from being sign-extended where char is signed, which would make
  // the hash depend on the platform.
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The fills must come before the loops, since both the search for a free slot and the findValue
// call below read the arrays while they are being filled.
CMVZCommandIndexes::CMVZCommandIndexes() : keywords_(vz_command_tables::kKeywords) {
  using vz_command_tables::kKeywords;
  using vz_command_tables::kValues;
  // kEmpty marks a free slot during the build and "not found" during a lookup. It must not be a
  // valid row number, and 0 is one: the row of ACCTONO.
  std::fill(std::begin(keywordByText_), std::end(keywordByText_), kEmpty);
  std::fill(std::begin(valueByWord_), std::end(valueByWord_), kEmpty);
  std::fill(std::begin(keywordByNumber_), std::end(keywordByNumber_), kEmpty);
  // Rows go in in table order and a text or number already placed is kept, so every
  // lookup answers the first row in table order.
  for (std::size_t row = 0; row < std::size(kKeywords); ++row) {
    // The mask stands in for a modulo, which works only when the slot count is a power of two.
    // With 8 slots, hash 23 gives 23 & 7 = 7; if that slot is taken, the walk goes on at (7 + 1) &
    // 7 = 0.
    std::size_t slot = hashOf(kKeywords[row].keyword) & (kKeywordSlots - 1);
    while (keywordByText_[slot] != kEmpty) slot = (slot + 1) & (kKeywordSlots - 1);
    keywordByText_[slot] = static_cast<std::int16_t>(row);
    // The number is the index itself, without hashing or a range check, so the array must reach
    // the largest number in the table, 4095 at NAMELIST.
    std::int16_t& byNumber = keywordByNumber_[kKeywords[row].number];
    // NOSHARE stands before SHARE, so number 23 leads to NOSHARE; in the same way 24 leads to
    // NOTRIGGER, 8 to HARDENBO and 1523 to CURRENT.
    if (byNumber == kEmpty) byNumber = static_cast<std::int16_t>(row);
  }
  for (std::size_t row = 0; row < std::size(kValues); ++row) {
    // Searches the part of the index built so far. The second STARTONLY row, with 1 in its middle
    // column, is skipped here, so 131 of the 132 rows take a slot and the word answers with the
    // first row.
    if (findValue(kValues[row].word) != nullptr) continue;
    std::size_t slot = hashOf(kValues[row].word) & (kValueSlots - 1);
    while (valueByWord_[slot] != kEmpty) slot = (slot + 1) & (kValueSlots - 1);
    valueByWord_[slot] = static_cast<std::int16_t>(row);
  }
}

// Starts at the slot where the build would have begun for the same text and follows the same
// steps, so it passes each row that was pushed along by a collision. It only reads, so threads can
// search at once without a lock.
const CMVZKeywordRow* CMVZCommandIndexes::findKeyword(std::string_view text) const {
  for (std::size_t slot = hashOf(text) & (kKeywordSlots - 1);;
       slot = (slot + 1) & (kKeywordSlots - 1)) {
    const std::int16_t row = keywordByText_[slot];
    // An empty slot proves the word absent, because the build would have used it before going
    // further. This holds only while entries are never removed; emptying a slot would cut off the
    // rows placed beyond it.
    if (row == kEmpty) return nullptr;
    // Different words can share a slot or lie on each other's path, so only the full comparison
    // decides; on a mismatch the walk goes on.
    if (vz_command_tables::sameText(vz_command_tables::kKeywords[row].keyword, text)) {
      return &vz_command_tables::kKeywords[row];
    }
  }
}

// The same walk over the value index. The constructor calls it too, before all rows are in, and
// there null means that the word has not been placed yet.
const CMVZValueRow* CMVZCommandIndexes::findValue(std::string_view word) const {
  for (std::size_t slot = hashOf(word) & (kValueSlots - 1);;
       slot = (slot + 1) & (kValueSlots - 1)) {
    const std::int16_t row = valueByWord_[slot];
    if (row == kEmpty) return nullptr;
    if (vz_command_tables::sameText(vz_command_tables::kValues[row].word, word))
      return &vz_command_tables::kValues[row];
  }
}
