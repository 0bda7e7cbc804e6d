// The framework's attribute table and the translations of its attributes between
// stored numbers and the texts that clients show and import files carry.

#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/time.h"
#include "host/trace.h"
#include "manager/application.h"

namespace {

// constinit makes the compiler reject any initializer that would have to run at startup, so the
// unit is ready even for code that runs during static initialization.
constinit const zebhost::TraceUnit kTrace("ZEBCAPPL");

using Row = CMApplication::AttributeRow;
// The rows below are aggregates that use these short forms, so their columns must keep the order
// of AttributeRow's fields.
constexpr auto kText = CMApplication::kText;
constexpr auto kNumber = CMApplication::kNumber;
constexpr auto kTime = CMApplication::kTime;
constexpr auto kKeyword = CMApplication::kKeyword;

// The order is the clients' column order; getAttributeForName walks it, so of the two
// rows named "UPDTYPE" the first (69) wins.
constexpr Row kAttributeTable[] = {
    {1, kText, 6828, "Symbolic parameters", "SYMPARMS"},
    {2, kText, 6800, "Configured System Group name", "CSGNAME"},
    {3, kText, 6801, "Configured System name", "CSNAME"},
    {4, kText, 6802, "Resource group name", "RGNAME"},
    {5, kText, 6803, "Prototype name", "PROTONAME"},
    {6, kText, 6804, "Prototype description", "PROTODESC"},
    {7, kText, 6805, "Resource group description", "RGDESC"},
    {8, kText, 6806, "Resource name", "RESNAME"},
    {9, kNumber, 6807, "Next handle id", "NXTHDLID"},
    {10, kKeyword, 6808, "Prior Contact", "PRIORCONT"},
    {11, kText, 6809, "Host name", "HOSTNAME"},
    {12, kText, 6810, "Based On prototype name", "BASEDON"},
    {81, kText, 6894, "Based On symbolic variables", "BASEONVAR"},
    {82, kKeyword, 6895, "Actual object exists", "ACTUALOK"},
    {83, kText, 6896, "Actual resource qualifier", "ACTUALQUAL"},
    {13, kText, 6811, "Configured System group description", "CSGDESC"},
    {14, kKeyword, 6812, "Model inherited", "ISINHERIT"},
    {15, kKeyword, 6813, "Validate duplicate resources", "VALDUP"},
    {16, kText, 6814, "Selection group members", "SELGROUP"},
    {17, kNumber, 6815, "Use count", "USECOUNT"},
    {84, kText, 6897, "Referencing signatures", "REFSIGS"},
    {18, kNumber, 6816, "Selection group version numbers", "SELGRPVER"},
    {19, kKeyword, 6817, "Configured system platform type", "MGSYSPLT"},
    {88, kText, 6899, "Configured system alternate hostname", "MGSYSAHN"},
    {20, kText, 6818, "Agent name", "AGTNAME"},
    {21, kTime, 6819, "Local time at agent", "AGTTIME"},
    {22, kNumber, 6820, "Agent time adjustment", "AGTTMDIFF"},
    {23, kTime, 6821, "Last time agent online", "AGNTON"},
    {24, kText, 6822, "Agent userid", "AGNTUID"},
    {25, kText, 6823, "Agent IP address", "AGNTIPAD"},
    {26, kText, 6824, "Agent IP name", "AGNTIPNM"},
    {27, kKeyword, 6825, "Agent platform type", "AGNTPLT"},
    {87, kText, 6898, "Agent alternate hostname", "AGNTAHST"},
    {28, kText, 6826, "Agent version", "AGNTVER"},
    {31, kText, 6972, "Agent type", "AGNTTYPE"},
    {32, kText, 6973, "Agent product", "AGNTPROD"},
    {33, kText, 6974, "Agent host address", "AGNTHOST"},
    {34, kText, 6975, "Agent origin node", "AGNTONODE"},
    {35, kText, 6976, "Agent online", "AGNTSTAT"},
    {36, kText, 6977, "Agent affinity", "AGNTAFF"},
    {37, kText, 6978, "Agent variables", "AGNTVARS"},
    {29, kText, 6827, "Prototype resource group application id", "RGPROTAP"},
    {30, kKeyword, 6829, "Item modifiable", "NOTMOD"},
    {41, kText, 6830, "Target handle list", "UPDHDLLST"},
    {42, kText, 6831, "Target object list", "UPDTARGLST"},
    {43, kText, 6832, "Ancestors list", "UPDANCLST"},
    {44, kText, 6833, "Configured system list", "UPDMGSYS"},
    {45, kText, 6834, "Scheduled action name", "UPDSCHDNME"},
    {46, kText, 6835, "Scheduled action description", "UPDSCHDDESC"},
    {47, kText, 6836, "Scheduler ID", "UPDSCHDID"},
    {48, kTime, 6837, "Scheduled action earliest time", "UPDSCHDTM"},
    {49, kTime, 6838, "Scheduled action latest time", "UPDLSTTME"},
    {50, kText, 6839, "Scheduled action completed signatures", "UPDCMPSIG"},
    {51, kText, 6840, "Scheduled action completed result", "UPDCMPRES"},
    {52, kTime, 6841, "Scheduled action completed start time", "UPDCMPSTM"},
    {53, kTime, 6842, "Scheduled action completed end time", "UPDCMPENTM"},
    {54, kText, 6843, "Scheduled action completed error set", "UPDCMPLES"},
    {55, kTime, 6844, "Scheduled action global start time", "UPDGST"},
    {56, kTime, 6845, "Scheduled action global completion time", "UPDGCT"},
    {57, kKeyword, 6846, "Scheduled action time zone", "UPDTZ"},
    {58, kText, 6847, "Scheduled action local time HVW", "UPDTZHVW"},
    {59, kKeyword, 6848, "Scheduled action status", "UPDSTAT"},
    {60, kKeyword, 6849, "Scheduled action enabled", "UPDENBL"},
    {61, kKeyword, 6850, "Scheduled action continue after failure", "UPDCONT"},
    {62, kTime, 6851, "Scheduled action expiration date", "UPDEXPDT"},
    {63, kText, 6852, "Scheduled action target names", "UPDTGNAM"},
    {64, kText, 6853, "Scheduled action managed system names", "UPDMGSYSNM"},
    {65, kText, 6854, "Scheduled action configured system name", "UPDCSSYSNAM"},
    {66, kKeyword, 6855, "Scheduled action locked", "UPDLOCK"},
    {67, kKeyword, 6856, "Scheduled action on demand", "UPDDMND"},
    {68, kNumber, 6857, "Scheduled action occurrence number", "UPDOCR"},
    {69, kKeyword, 6858, "Scheduled action type", "UPDTYPE"},
    {70, kNumber, 6859, "Scheduled action expiration days", "UPDEXPDY"},
    {71, kKeyword, 6860, "Scheduled action lock objects", "UPDLKOBJ"},
    {72, kKeyword, 6861, "Scheduled action auto reschedule", "UPDRES"},
    {73, kNumber, 6862, "Scheduled action auto reschedule hours", "UPDRESHR"},
    {75, kKeyword, 6979, "Scheduled action save results", "UPDSAVE"},
    {76, kText, 6980, "Scheduled action save filename", "UPDFILE"},
    {78, kKeyword, 6981, "Scheduled action save level", "UPDLEVEL"},
    {79, kKeyword, 6982, "Scheduled action save once or many", "UPDONCE"},
    {77, kKeyword, 6983, "Scheduled action save type", "UPDTYPE"},
    {80, kText, 6863, "Request actual resoure info", "RCARQINF"},
    {90, kTime, 6864, "Time last modified", "TIMELSTMOD"},
    {91, kText, 6865, "User last modified", "UIDILSTMOD"},
    {94, kText, 6942, "Base item signature", "BASEISIG"},
    {95, kText, 6943, "Base item name", "BASEINAM"},
    {96, kText, 6944, "Placeholder description", "PHDESCRIB"},
    {97, kText, 6945, "Virtual Object Name", "VONAME"},
    {99, kKeyword, 6946, "Product Defined Object", "PRODOBJ"},
    {105, kKeyword, 6947, "Search Comparison operator", "SRCHOPER"},
    {153, kText, 6949, "Active Work Units", "ACTWKUN"},
    {154, kNumber, 6950, "Appl Specific function", "APPLFUNC"},
    {92, kTime, 6866, "Time last update actual", "UACTTIME"},
    {93, kText, 6867, "User last update actual", "UACUDI"},
    {100, kText, 6868, "Defined application name", "DEFAPPNM"},
    {101, kText, 6869, "Defined application version", "DEFAPPVN"},
    {102, kText, 6870, "Defined application filename", "DEFAPPFN"},
    {103, kText, 6871, "Defined application description", "DEFAPPDSC"},
    {104, kNumber, 6872, "Defined application capabilities", "DEFAPPCAP"},
    {110, kText, 6873, "Imported data name", "IMPDATNM"},
    {111, kTime, 6874, "Imported data time", "IMPDATTM"},
    {130, kNumber, 6875, "Background error return code", "BKGERRC"},
    {131, kKeyword, 6876, "Background error operation type", "BKGEROP"},
    {132, kNumber, 6877, "Background error application operation", "BKGERAO"},
    {133, kNumber, 6878, "Background error application id", "BKGERAI"},
    {134, kTime, 6879, "Background error date and time", "BKGERTM"},
    {135, kText, 6880, "Background error primary handle", "BKGERPH"},
    {136, kText, 6881, "Background error secondary handle", "BKGERSH"},
    {137, kNumber, 6882, "Background error error code", "BKGEREC"},
    {138, kNumber, 6883, "Background error reason code", "BKGERRS"},
    {150, kKeyword, 6884, "Authorization checking level", "AUTHGRN"},
    {151, kKeyword, 6885, "Workstation userid is defined at Queue Manager", "WUDIDFQM"},
    {160, kTime, 6886, "Audit log start time", "AULGST"},
    {161, kTime, 6887, "Audit log end time", "AULGET"},
    {162, kNumber, 6888, "Audit log application id", "AULGAP"},
    {163, kText, 6889, "Audit log configured system name", "AULGCSN"},
    {164, kText, 6890, "Audit log object name", "AULGONM"},
    {165, kText, 6891, "Audit log userid", "AULGUDI"},
    {166, kText, 6892, "Audit log actions", "AULGACT"},
    {167, kText, 6951, "Audit log original", "AULORIG"},
    {168, kText, 6952, "Audit log new", "AULNEW"},
    {169, kText, 6953, "Audit log copied original parent", "AULCOP"},
    {170, kText, 6954, "Audit log copied original configured sys", "AULCOCS"},
    {171, kText, 6955, "Audit log copied new parent", "AULCNP"},
    {172, kNumber, 6956, "Audit log application id", "AULAPPLID"},
    {201, kText, 6957, "Backup file name", "BKUPFILN"},
};
// Taken from the array itself, so attributeTable reports the real number of rows.
constexpr int kAttributeCount = sizeof kAttributeTable / sizeof kAttributeTable[0];
// Adding or removing a row stops the build here until the number is changed too, which is the
// moment to update the count stated in the header.
static_assert(kAttributeCount == 126);

// One stored number with its two display forms, a message id and a text. The same text is the word
// an import file must carry, so changing it changes both what is shown and which files are
// accepted.
struct Keyword {
  long value;
  int messageId;
  const char* text;
};

// A keyword list; `other` answers values the rows lack. The three shared tables hand
// their message ids back bare, the fixed lists as framework codes.
struct KeywordList {
  // Borrowed, not owned: the rows must have static storage, as the lists are kept for the life of
  // the program.
  const Keyword* rows;
  int count;
  // Null when an unknown value is to be shown as empty text. Only getCharAttribute reads it; an
  // import never falls back to it.
  const Keyword* other;
  // Affects only the value's message id in getCharAttribute, not its text and not the import.
  bool bareIds;
};

// The array is taken by reference so that its length is deduced; a row added to a keyword table is
// counted without a second edit. Being constexpr, it lets the lists below be compile-time
// constants.
template <std::size_t N>
constexpr KeywordList listOf(const Keyword (&rows)[N], bool bareIds, const Keyword* other = nullptr) {
  return {rows, static_cast<int>(N), other, bareIds};
}

// The numbers start at 1, so a stored 0 is neither YES nor NO and is shown as empty text.
constexpr Keyword kYesNo[] = {{1, 6900, "YES"}, {2, 6901, "NO"}};
// Shares its numbers and message ids with kYesNo; only the fixed texts differ. A client that shows
// the message by id sees no difference.
constexpr Keyword kYesNoMixedCase[] = {{1, 6900, "Yes"}, {2, 6901, "No"}};
// Attribute 151 asks the opposite question, so its numbers run the other way.
constexpr Keyword kNoYes[] = {{2, 6900, "YES"}, {1, 6901, "NO"}};
// The rows are not in order of their numbers: 13 stands before 6. Searches compare the value of
// each row, so a row's position must not be used as the platform number. Here 0 is a keyword of
// its own, unlike in the yes/no lists.
constexpr Keyword kPlatforms[] = {
    {0, 6902, "Unknown"},      {1, 6903, "Windows NT"},   {2, 6904, "DORVAN"},       {3, 6905, "Selkit"},
    {4, 6906, "BRANDOC"},      {5, 6907, "HP-UX"},        {11, 6970, "Linux Intel"}, {12, 6971, "Linux Varnel"},
    {13, 7000, "Linux Tirrow"}, {6, 6908, "Sun Solaris"}, {7, 6909, "Kestrin"},      {8, 6910, "UNIX"},
    {9, 6911, "Windows 95"},   {10, 6912, "Tandem"}};
constexpr Keyword kTimeZones[] = {{1, 6913, "HVS"}, {2, 6914, "Workstation"}, {3, 6915, "System"}};
constexpr Keyword kStatuses[] = {{1, 6916, "Success"},        {2, 6917, "Failed"},       {3, 6918, "Running"},
                                 {4, 6919, "Waiting to run"}, {5, 6920, "Failed reset"}, {6, 6921, "Discrepancy found"}};
// 9 and 10 carry the texts and message ids of 1 and 2. Display tells them apart by number, but an
// import finds the first row with the text, so "Update defined from actual" is stored as 1. The
// rows of 1 and 2 must therefore stay ahead of 9 and 10.
constexpr Keyword kActionTypes[] = {
    {1, 6922, "Update defined from actual"}, {2, 6923, "Update actual from defined"},
    {3, 6924, "View discrepancies"},         {9, 6922, "Update defined from actual"},
    {10, 6923, "Update actual from defined"}, {4, 6964, "Validate"},
    {5, 6965, "Delete defined"},             {6, 6966, "Delete actual"},
    {7, 6967, "Delete both"},                {8, 6941, "Discover new resources"}};
// 0 is a real choice here, so a stored 0 is shown as "None", while an attribute without a value
// stays empty.
constexpr Keyword kReschedule[] = {{0, 6925, "None"}, {1, 6926, "Daily"}, {2, 6927, "Weekly"}, {3, 6928, "Custom"}};
// Kept outside the save lists, because it answers each number they lack and not just 0.
constexpr Keyword kNone = {0, 6989, "None"};
constexpr Keyword kSaveTypes[] = {{1, 6987, "Demiliter"}, {2, 6988, "XML"}};
constexpr Keyword kSaveLevels[] = {{1, 6984, "Summary"}, {2, 6985, "Detail"}, {3, 6986, "Status"}};
// The "or equal" numbers are sums: 5 is 4 + 1 and 9 is 8 + 1. The message ids do not follow that
// order (5 has 6962, 8 has 6961), so number and id must be kept together when rows are edited.
constexpr Keyword kOperators[] = {{1, 6958, "Equal"},        {2, 6959, "Not Equal"},
                                  {4, 6960, "Greater than"}, {5, 6962, "Greater than or equal"},
                                  {8, 6961, "Less than"},    {9, 6963, "Less than or equal"}};
constexpr Keyword kOperations[] = {{1, 6929, "Scheduled Action"}, {2, 6930, "Auto Define"},
                                   {3, 6931, "Contact Agent"},    {4, 6932, "Application Specific"},
                                   {5, 6933, "Unknown"},          {6, 6934, "Auto Discovery"},
                                   {7, 6935, "Auto import"}};
// The numbers rise while the message ids fall, from 1 with 6940 to 5 with 6936, so an id cannot be
// had by adding an offset to the number.
constexpr Keyword kAuthLevels[] = {{1, 6940, "Resource"},
                                   {2, 6939, "Resource Group"},
                                   {3, 6938, "Configured System"},
                                   {4, 6937, "Configured System Group"},
                                   {5, 6936, "None"}};

// The display list of a keyword attribute; null for one without a list.
const KeywordList* displayList(int number) {
  // Static, because the function hands out pointers to these lists and they must stay valid after
  // it returns.
  static constexpr KeywordList yesNo = listOf(kYesNo, false);
  static constexpr KeywordList yesNoMixed = listOf(kYesNoMixedCase, false);
  static constexpr KeywordList noYes = listOf(kNoYes, false);
  // The flag makes this list and those of statuses and actions give out their message ids without
  // the framework base.
  static constexpr KeywordList platforms = listOf(kPlatforms, true);
  static constexpr KeywordList zones = listOf(kTimeZones, false);
  static constexpr KeywordList statuses = listOf(kStatuses, true);
  static constexpr KeywordList actions = listOf(kActionTypes, true);
  static constexpr KeywordList reschedule = listOf(kReschedule, false);
  // With the fallback, a save type outside 1 and 2 is shown as "None" instead of empty; the save
  // levels work the same way.
  static constexpr KeywordList saveTypes = listOf(kSaveTypes, false, &kNone);
  static constexpr KeywordList saveLevels = listOf(kSaveLevels, false, &kNone);
  static constexpr KeywordList operators = listOf(kOperators, false);
  static constexpr KeywordList operations = listOf(kOperations, false);
  static constexpr KeywordList authLevels = listOf(kAuthLevels, false);
  switch (number) {
    // Each number here needs a row of type kKeyword in the attribute table, since getCharAttribute
    // asks for a list only for such rows.
    case 10: case 14: case 15: case 60: case 61: case 66: case 67: case 71: case 75: case 79: case 82:
      return &yesNo;
    case 99: return &yesNoMixed;
    // Through this list a stored 2 is shown as "YES" and a stored 1 as "NO".
    case 151: return &noYes;
    case 19: case 27: return &platforms;
    case 57: return &zones;
    case 59: return &statuses;
    case 69: return &actions;
    case 72: return &reschedule;
    case 77: return &saveTypes;
    case 78: return &saveLevels;
    case 105: return &operators;
    case 131: return &operations;
    case 150: return &authLevels;
    // A keyword row without a case, such as 30, ends here: its name is still returned, but its
    // value text stays empty and its value message id 0.
    default: return nullptr;
  }
}

// The import list of a keyword attribute and the short name its refusal names; the
// list is null for attributes an import takes as they are.
struct ImportRule {
  // Points to a static list inside importRule, so the rule can be copied and kept freely.
  const KeywordList* list;
  const char* shortName;
};

// Covers fewer attributes than displayList: 75, 77, 78, 79, 105, 131, 150 and 151 have a list for
// display but none here, so an import leaves their values as they came. A new keyword attribute
// must be entered in both functions if its texts are to be translated both ways.
ImportRule importRule(int number) {
  // An import reads only the rows and the count of a list; the flag for bare ids has no effect on
  // it.
  static constexpr KeywordList yesNo = listOf(kYesNo, false);
  static constexpr KeywordList platforms = listOf(kPlatforms, true);
  static constexpr KeywordList zones = listOf(kTimeZones, false);
  static constexpr KeywordList statuses = listOf(kStatuses, true);
  static constexpr KeywordList actions = listOf(kActionTypes, true);
  static constexpr KeywordList reschedule = listOf(kReschedule, false);
  switch (number) {
    case 10: return {&yesNo, "PRIORCONT"};
    case 14: return {&yesNo, "ISINHERIT"};
    case 15: return {&yesNo, "VALDUP"};
    case 19: case 27: return {&platforms, "MGSYSPLT"};
    case 57: return {&zones, "UPDTZ"};
    case 59: return {&statuses, "UPDSTAT"};
    case 60: return {&yesNo, "UPDENBL"};
    case 61: return {&yesNo, "UPDCONT"};
    case 66: return {&yesNo, "UPDLOCK"};
    case 67: return {&yesNo, "UPDDMND"};
    case 69: return {&actions, "UPDTYPE"};
    case 71: return {&yesNo, "UPDLKOBJ"};
    case 72: return {&reschedule, "UPDRES"};
    // 74 has no row in the attribute table, so its short name is found only here and
    // getCharAttribute returns nothing for it.
    case 74: return {&yesNo, "MISSNOTIFY"};
    case 82: return {&yesNo, "ACTUALOK"};
    // The upper-case list serves here although the display uses "Yes" and "No", because sameWord
    // ignores case.
    case 99: return {&yesNo, "PRODOBJ"};
    default: return {nullptr, nullptr};
  }
}

// Keywords of import files are matched without regard to case.
bool sameWord(const char* keyword, const std::string& word) {
  std::size_t n = std::strlen(keyword);
  // Equal lengths keep word[i] within the word in the loop below. They also demand the whole word:
  // "YES" followed by a blank does not match.
  if (n != word.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // tolower is defined only for EOF and values that fit an unsigned char; a plain char above 127
    // may be negative, hence the casts.
    if (std::tolower(static_cast<unsigned char>(keyword[i])) != std::tolower(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return true;
}

// Cuts the text to the buffer and always terminates it: a size of 4 turns "PROTONAME" into "PRO".
// The cut counts bytes, not characters.
void copyCut(char* out, int size, const std::string& text) {
  // Callers may pass a null buffer for an output they do not want. A size of 0 must stop here too,
  // as size - 1 would become a huge unsigned number below.
  if (out == nullptr || size <= 0) return;
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// The pointer refers to static rows, so it stays valid and the caller must not free it.
const CMApplication::AttributeRow* CMApplication::attributeTable(int& count) {
  count = kAttributeCount;
  return kAttributeTable;
}

// Walks the whole table because the rows are in column order, not number order: 81 follows 12.
// Each number occurs once, so the first hit is the only one.
const CMApplication::AttributeRow* CMApplication::findAttributeRow(int number) {
  for (const Row& row : kAttributeTable) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// Matches the short name exactly, with regard to case, unlike the keywords of an import. No row
// has the number 0, which leaves 0 free to mean that nothing was found. The object type plays no
// part.
int CMApplication::getAttributeForName(const char* shortName, int* out, const CMObjectType&) const {
  if (out != nullptr) *out = -1;
  if (shortName == nullptr) return 0;
  for (const Row& row : kAttributeTable) {
    if (std::strcmp(row.shortName, shortName) == 0) return row.number;
  }
  return 0;
}

// Works in two halves: the name comes from the attribute's table row, the value from the attribute
// in the form that the row's type asks for. An attribute with a name but no displayable value
// therefore still returns its name.
void CMApplication::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                     int valueSize, int* nameMessageId, int* valueMessageId, int shortName) const {
  // All outputs are blanked first, so the early returns below leave empty texts and zero ids
  // instead of what the caller's buffers held before.
  copyCut(name, nameSize, "");
  copyCut(value, valueSize, "");
  if (nameMessageId != nullptr) *nameMessageId = 0;
  if (valueMessageId != nullptr) *valueMessageId = 0;
  // Compares with this object's own id, while the table searched next is the framework's. A
  // product with attributes of its own therefore has to override this method to describe them.
  if (attribute.getAttrApplType() != applicationId_) return;
  const Row* row = findAttributeRow(attribute.getApplAttrKey());
  if (row == nullptr) return;

  copyCut(name, nameSize, shortName ? row->shortName : row->description);
  // The name's id is handed out as the table has it, without the framework base that some value
  // ids get below.
  if (nameMessageId != nullptr) *nameMessageId = row->messageId;

  std::string text;
  switch (row->type) {
    case kText:
    case kNumber:
      attribute.getValue(text, 0);
      // A leading "#" marks a timestamp for the client, so a value that starts with one
      // gets a second to stay text.
      if (!text.empty() && text.front() == '#') text.insert(text.begin(), '#');
      break;
    case kTime: {
      // Room for 16 characters and the terminator. It starts empty so that the text below is well
      // defined even if nothing is written to it.
      char stamp[17] = "";
      CMTime(attribute, 0).getVTTime(stamp, sizeof stamp);
      // A timestamp carries a single "#", while a text value "#5" was turned into "##5" above; the
      // client tells the two apart by the second character.
      text = std::string("#") + stamp;
      break;
    }
    case kKeyword: {
      const KeywordList* list = displayList(row->number);
      if (list == nullptr) break;
      int ok = 0;
      long number = attribute.getValue(ok, 0);
      const Keyword* found = nullptr;
      // Both tests are needed because 0 is a keyword in some lists: a 0 read from an attribute
      // without a value would otherwise be shown as the platform "Unknown" or the reschedule
      // "None".
      if (ok && attribute.getCount() > 0) {
        for (int i = 0; i < list->count && found == nullptr; ++i) {
          if (list->rows[i].value == number) found = &list->rows[i];
        }
      }
      // Also reached when the attribute has no value. Attribute 78 with 7 becomes "None" with id
      // 6989 plus the base; attribute 10 with 7 has no fallback and stays empty.
      if (found == nullptr) found = list->other;
      if (found == nullptr) break;
      text = found->text;
      // Attribute 19 with value 1 gives the bare id 6903; attribute 10 with value 1 gives
      // kFrameworkBase + 6900.
      if (valueMessageId != nullptr) {
        *valueMessageId = list->bareIds ? found->messageId
                                        : static_cast<int>(cmrc::kFrameworkBase) + found->messageId;
      }
      break;
    }
  }
  // The cut affects only the text. The message id set above still names the full keyword, even
  // when the buffer was too small for it.
  copyCut(value, valueSize, text);
  // The trace shows the caller's buffers, so it logs the texts as cut. Null buffers are replaced
  // because "%s" must not be given a null pointer.
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Attribute name returned is %s  Attribute value returned is %s",
                         name ? name : "", value ? value : "");
  }
}

// Works on a copy, so the caller's attribute is unchanged. Attribute 72 with the word "weekly"
// comes back holding 2. `rc` and `text` are written only on a refusal, so a caller that goes
// through several attributes must reset or test `rc` itself.
CMAttribute CMApplication::translateImportedAttribute(const CMAttribute& attribute, const CMObjectType&,
                                                      const CMResourceType&, CMReturnCode& rc,
                                                      CMSubstitutionText& text) const {
  CMAttribute result(attribute);
  // Tests for 0 and not for this object's id: a product that inherits the method still translates
  // framework attributes and returns its own unchanged.
  if (attribute.getAttrApplType() != 0) return result;
  ImportRule rule = importRule(attribute.getApplAttrKey());
  if (rule.list == nullptr) return result;

  std::string word;
  attribute.getValue(word, 0);
  // The first matching row wins, which matters for lists that repeat a text, such as the action
  // types.
  for (int i = 0; i < rule.list->count; ++i) {
    if (sameWord(rule.list->rows[i].text, word)) {
      // The imported word is dropped before the number is stored, so the result holds the number
      // alone.
      result.clearValues();
      result.setValue(rule.list->rows[i].value);
      return result;
    }
  }
  // Reached when no row matches. That includes an empty word and a number written as digits: "1"
  // is refused for attribute 10, which expects "YES" or "NO".
  rc = cmrc::kImportKeywordUnknown;
  text = CMSubstitutionText(2, rule.shortName, word.c_str());
  return result;
}
