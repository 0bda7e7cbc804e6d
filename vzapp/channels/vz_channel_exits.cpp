// The channel-security add-on's conversions of CMVZChannel: the configuration keeps the
// add-on's use as flags and a path, the real channel as entries of its exit and exit-data
// lists. Reading a real or resolved channel turns the entries into flags; the set sent to
// the agent gets the entries back. Nothing here changes the channel's own attributes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/core/vz_types.h"

namespace vz_channel_exits {

// Texts longer than this are cut, as the real system's buffers would hold them.
constexpr std::size_t kTextLimit = 1001;

// Indexed by exit type, in the same order as kDataLists and as the names of ExitNames: index 2 is
// the send exit in all three. Changing the order of one of them alone would pair an exit with
// another exit's data.
constexpr short kExitLists[4] = {3508, 3509, 3510, 3511};  // SCYEXIT, MSGEXIT, SENDEXIT, RCVEXIT
constexpr short kDataLists[4] = {3513, 3514, 3515, 3516};  // SCYDATA, MSGDATA, SENDDATA, RCVDATA
constexpr short kPath = 3325;                              // BRLUXPN
constexpr short kEncryption = 3324;                        // BRLENCR
constexpr short kSendEncryption = 3323;                    // BRLSEND
constexpr short kReceiveEncryption = 3322;                 // BRLRECV
constexpr short kAuthentication = 3321;                    // BRLAUTH
constexpr short kSendAuthentication = 3320;                // BRLAUSND
constexpr short kReceiveAuthentication = 3319;             // BRLAURCV
constexpr short kConnectionAuthentication = 3318;          // BRLCONAU

// Every attribute the add-on's conversions read or write.
constexpr short kAddOnAttributes[] = {3508, 3509, 3510, 3511, 3513, 3514, 3515, 3516,
                                      3325, 3324, 3323, 3322, 3321, 3320, 3319, 3318};

// The add-on's exit names of one platform, indexed by exit type: 0 security, 1 message, 2 send, 3
// receive.
struct ExitNames {
  const char* names[4];
};
constexpr ExitNames kBrandocNames{{"SECEXIT", "BRLSEXIT", "SENDEXIT", "RECEXIT"}};
constexpr ExitNames kUnixNames{
    {"brl_exit(Sec_Exit)", "brl_exit(BRL_Exit)", "brl_exit(Send_Exit)", "brl_exit(Rec_Exit)"}};
// The four names are alike here, so the name does not tell the type of an exit; the list it stands
// in does.
constexpr ExitNames kKestrinNames{{"BRL_EXIT", "BRL_EXIT", "BRL_EXIT", "BRL_EXIT"}};
constexpr ExitNames kWindowsNames{{"BRL_EXIT(Sec_Exit)", "BRL_EXIT(BRL_Exit)", "BRL_EXIT(Send_Exit)",
                                   "BRL_EXIT(Rec_Exit)"}};

// A platform without a row gives a null pointer. getBrellinExitName then returns false, so for
// such a platform exits are neither found, added nor removed.
const ExitNames* namesOf(int platform) {
  switch (platform) {
    case 1:
      return &kBrandocNames;
    case 3:
    case 997:
    case 998:
    case 999:
      return &kUnixNames;
    case 4:
      return &kKestrinNames;
    case 11:
    case 996:
      return &kWindowsNames;
    default:
      return nullptr;
  }
}

// The directory separator of the platform; empty where none is defined.
std::string_view separatorOf(int platform) {
  // Platform 1 has exit names but no separator here, so its path and exit name are joined as they
  // stand.
  switch (platform) {
    case 3:
    case 997:
    case 998:
    case 999:
      return "/";
    case 4:
      return ".";
    case 11:
    case 996:
      return "\\";
    default:
      return {};
  }
}

// Callers may OR kEncrypt and kAuthenticate, which together give "EA", in this order. Another
// value gives an empty text, for which adding and removing data both return false and leave the
// data as it was.
std::string_view lettersOf(int letters) {
  switch (letters) {
    case CMVZChannel::kEncrypt:
      return "E";
    case CMVZChannel::kAuthenticate:
      return "A";
    case CMVZChannel::kBoth:
      return "EA";
    default:
      return {};
  }
}

// A text of exactly 1001 characters stays whole. The cut counts characters, not entries, so it can
// fall inside an entry.
void cut(std::string& text) {
  if (text.size() > kTextLimit) text.resize(kTextLimit);
}

// The list's entries, split at commas and line feeds; empty entries keep their place, so
// that an exit and its data entry stay at one position.
std::vector<std::string> entriesOf(const std::string& list) {
  // The result has one entry more than the list has separators: "a,,b" gives three, "a," gives
  // two, and an empty list gives one empty entry.
  std::vector<std::string> entries;
  std::string entry;
  for (const char c : list) {
    if (c == ',' || c == '\n') {
      entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  // The last entry has no separator behind it, so it is added here, even when empty.
  entries.push_back(entry);
  return entries;
}

// Where the search of entry `position` begins: the start for 0 and 1, else just at the
// comma that ends the entry before it; npos when the data has fewer entries.
std::size_t entryStart(const std::string& data, int position) {
  if (position <= 1) return 0;
  std::size_t at = std::string::npos;
  std::size_t from = 0;
  // Walks over position - 1 commas. For position 3 in "E,,A" it meets the commas at 1 and 2 and
  // returns 2. Starting at the comma rather than behind it makes no difference to a search for
  // letters.
  for (int i = 1; i < position; ++i) {
    at = data.find(',', from);
    if (at == std::string::npos) return std::string::npos;
    from = at + 1;
  }
  return at;
}

// The first value's text of the set's attribute, cut; empty when there is none.
std::string textOf(const CMAttributeSet& set, const CMAttributeKey& key) {
  // A missing attribute and one without a value both end as an empty text, so callers need not
  // tell them apart.
  const CMAttribute* attribute = set.findAttrKey(key);
  std::string text;
  if (attribute != nullptr && attribute->getCount() > 0) attribute->getValue(text, 0);
  cut(text);
  return text;
}

// 1 when the set holds the flag with the value 1.
bool flagOn(const CMAttributeSet& set, const CMAttributeKey& key) {
  const CMAttribute* attribute = set.findAttrKey(key);
  if (attribute == nullptr || attribute->getCount() == 0) return false;
  int ok = 0;
  // Two conditions must hold: the call's result is 1 and ok is not zero. An attribute without
  // values has already been answered as off.
  return attribute->getValue(ok, 0) == 1 && ok;
}

// Blanks right before a comma are no part of an entry.
std::string withoutBlanksBeforeCommas(const std::string& list) {
  std::string out;
  out.reserve(list.size());
  for (const char c : list) {
    // Popping stops at the comma before, so an entry of blanks becomes empty but keeps its place:
    // "A,  ,B" becomes "A,,B". Blanks after a comma or at the end of the list stay.
    if (c == ',') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out += c;
  }
  return out;
}

// Replaces the attribute instead of adding to it: the old one goes first, so the set ends with one
// attribute for the key, holding this one value. An empty text is stored as a value too.
void put(CMAttributeSet& set, const CMAttributeKey& key, const std::string& text) {
  set.removeAndDestroy(key);
  auto* attribute = new CMAttribute(key);
  attribute->setValue(text);
  set.insert(attribute);
}

// The same replacement for the flags. A flag that is off is stored as 0, not left out.
void put(CMAttributeSet& set, const CMAttributeKey& key, long value) {
  set.removeAndDestroy(key);
  auto* attribute = new CMAttribute(key);
  attribute->setValue(value);
  set.insert(attribute);
}

}  // namespace vz_channel_exits

// While this answer is 0, verifyBrellinAttributes, isBrellinSecured and the three questions on
// authentication and encryption return before they read a set. The helpers for names, paths and
// lists do not ask it.
int CMVZChannel::isBrellinSupported() const { return 0; }

// Returns false only for a platform without names. A type outside 0 to 3 gives true with an empty
// name, which is why the callers test the name for emptiness as well.
bool CMVZChannel::getBrellinExitName(int type, std::string& name) const {
  name.clear();
  const vz_channel_exits::ExitNames* names = vz_channel_exits::namesOf(getPlatform(*this));
  if (names == nullptr) return false;
  if (type >= 0 && type <= 3) name = names->names[type];
  return true;
}

// Reads the path from the channel's resolved attribute, not from an exit list. It returns false
// when the attribute does not resolve; true with an empty path is possible too.
bool CMVZChannel::getBrellinPath(std::string& path) const {
  path.clear();
  CMAttribute resolved(ownKey(vz_channel_exits::kPath));
  if (!getResolvedAttribute(resolved, resolved.getAttrKey())) return false;
  if (resolved.getCount() > 0) resolved.getValue(path, 0);
  vz_channel_exits::cut(path);
  const std::string_view separator = vz_channel_exits::separatorOf(getPlatform(*this));
  // A path "/opt/x" becomes "/opt/x/" on platform 3. An empty path stays empty, as a separator
  // alone would turn a bare exit name into one under the root directory.
  if (!path.empty() && !separator.empty() && !path.ends_with(separator)) path += separator;
  return true;
}

// Takes the path from the text in front of the add-on's name. An empty list leaves the caller's
// path untouched; a list without the name clears it.
void CMVZChannel::extractBrellinPath(int type, const std::string& list, std::string& path) const {
  if (list.empty()) return;
  path.clear();
  std::string name;
  if (!getBrellinExitName(type, name) || name.empty()) return;
  const std::size_t at = list.find(name);
  if (at == std::string::npos) return;
  // With the name at 0 there is nothing before it, and at - 1 would wrap round and search the
  // whole list, finding a comma behind the name.
  const std::size_t comma = at == 0 ? std::string::npos : list.rfind(',', at - 1);
  // In "a,/usr/brl_exit(Sec_Exit)" the name begins at 7 and the comma stands at 1, so the path is
  // the five characters from 2 on, "/usr/".
  const std::size_t start = comma == std::string::npos ? 0 : comma + 1;
  path = list.substr(start, at - start);
}

// Reads the set into working copies: four exit lists, their four data lists and the path. The set
// stays as it is, so verifyBrellinAttributes can edit the copies while its questions still read
// the original entries.
void CMVZChannel::getExits(const CMAttributeSet& set, std::string exits[4], std::string data[4],
                           std::string& path) const {
  namespace local = vz_channel_exits;
  for (int i = 0; i < 4; ++i) {
    exits[i] = local::withoutBlanksBeforeCommas(local::textOf(set, ownKey(local::kExitLists[i])));
    data[i] = local::withoutBlanksBeforeCommas(local::textOf(set, ownKey(local::kDataLists[i])));
  }
  path.clear();
  const CMAttribute* given = set.findAttrKey(ownKey(local::kPath));
  // A path attribute with a value wins even when its text is empty; the exit lists are searched
  // only when there is no such value.
  if (given != nullptr && given->getCount() > 0) {
    path = local::textOf(set, ownKey(local::kPath));
  } else {
    // The first list that yields a path decides, in the order security, message, send, receive.
    for (int i = 0; i < 4 && path.empty(); ++i) extractBrellinPath(i, exits[i], path);
  }
  const std::string_view separator = local::separatorOf(getPlatform(*this));
  if (!path.empty() && !separator.empty() && !path.ends_with(separator)) path += separator;
}

// Takes the entries that contain the add-on's name out of the list and reports the place, counted
// from 1, in the list as it was: "A,/p/BRL_EXIT,B" gives "A,B" and position 2. When it returns
// false, position is unchanged and result equals list. With several such entries the last position
// is reported.
bool CMVZChannel::removeBrellinExit(int type, const std::string& list, int& position, std::string& result) const {
  // Callers pass one string as both list and result. That works because the new text is built
  // apart in kept and assigned after the last read of list; keep this order.
  result = list;
  std::string name;
  if (list.empty() || !getBrellinExitName(type, name) || name.empty()) return false;
  if (list.find(name) == std::string::npos) return false;
  const std::vector<std::string> entries = vz_channel_exits::entriesOf(list);
  std::string kept;
  bool first = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(name) != std::string::npos) {
      position = static_cast<int>(i) + 1;
      continue;
    }
    // The flag, not an empty kept, tells the first entry: with ",A" kept is still empty after the
    // first entry, and dropping its comma would move "A" away from its data entry.
    if (!first) kept += ',';
    kept += entries[i];
    first = false;
  }
  result = kept;
  return true;
}

// Asks by trying the removal and dropping its result, so that finding and removing agree on what
// an exit of the add-on is. position is set as there.
bool CMVZChannel::isBrellinExitName(int type, const std::string& list, int& position) const {
  std::string unused;
  return removeBrellinExit(type, list, position, unused);
}

// Puts the add-on's exit, path and name joined, into the list of the type. False means that the
// exit is there already or that it cannot be added; result then equals list. As in the removal,
// result may be the same string as list.
bool CMVZChannel::addBrellinExit(int type, const std::string& list, int& count, std::string& result) const {
  result = list;
  // An exit already present still sets count to its position. Callers rely on this: after a second
  // call for the same list they hold the position although nothing was added.
  if (isBrellinExitName(type, list, count)) return false;
  std::string name;
  if (!getBrellinExitName(type, name) || name.empty()) return false;
  std::string path;
  // Its result is not needed: without a resolved path the exit is entered by its name alone.
  getBrellinPath(path);
  const std::string exit = path + name;
  // The security exit replaces whatever the list held instead of joining it. Its count is 0, as
  // its data list gets no letters.
  if (type == kSecurityExit) {
    // A channel has one security exit.
    result = exit;
    count = 0;
    vz_channel_exits::cut(result);
    return true;
  }
  switch (getResourceType().getResourceType()) {
    case cmvz::kSenderChannel:
    case cmvz::kServerChannel:
    case cmvz::kServerConnectionChannel:
    case cmvz::kClientConnectionChannel:
      // The sending end runs the add-on last.
      result = list.empty() ? exit : list + "," + exit;
      vz_channel_exits::cut(result);
      // The new entry is the last, so the number of entries is its position: with "A,B" before,
      // the exit is the third and count is 3.
      count = static_cast<int>(vz_channel_exits::entriesOf(result).size());
      return true;
    case cmvz::kReceiverChannel:
    case cmvz::kRequesterChannel:
      // The receiving end runs it first.
      result = list.empty() ? exit : exit + "," + list;
      vz_channel_exits::cut(result);
      // With "A,B" before, the list becomes the exit, then A, then B, so the position is 1
      // whatever the length.
      count = 1;
      return true;
    default:
      // Other channel kinds get no message, send or receive exit: the list comes back unchanged
      // and count keeps the caller's value.
      return false;
  }
}

// Takes the letters out of the data, searching from the start of the position's entry. With
// "x,EA,y", position 2 and kBoth, the result is "x,y"; with "EA" and kEncrypt it is "A", so that
// the other letter can be taken out later. data and result may be one string.
bool CMVZChannel::removeBrellinData(int letters, const std::string& data, int position, std::string& result) {
  result = data;
  const std::string_view text = vz_channel_exits::lettersOf(letters);
  if (data.empty() || text.empty()) return false;
  const std::size_t start = vz_channel_exits::entryStart(data, position);
  // The data may have fewer entries than the exit list; then there is nothing to remove.
  if (start == std::string::npos) return false;
  const std::size_t at = data.find(text, start);
  if (at == std::string::npos) return false;
  std::string before = data.substr(0, at);
  std::string after = data.substr(at + text.size());
  // An entry that held only the letters goes with its comma.
  if (!after.empty() && after.front() == ',' && (before.empty() || before.back() == ',')) after.erase(0, 1);
  // Commas left at the end are dropped afterwards, so "x,EA" without its letters becomes "x" and
  // not "x,". Missing entries at the end mean the same as empty ones.
  result = before + after;
  while (!result.empty() && result.back() == ',') result.pop_back();
  return true;
}

// Like isBrellinExitName, a removal whose result is dropped.
bool CMVZChannel::isBrellinExitData(int letters, const std::string& data, int position) {
  std::string unused;
  return removeBrellinData(letters, data, position, unused);
}

// Puts the letters in at the position, counted from 1, filling up with empty entries where the
// data is too short: "x" at position 3 becomes "x,,EA". data and result may be one string, as the
// text is built in made first.
bool CMVZChannel::addBrellinData(int letters, const std::string& data, int position, std::string& result) {
  result = data;
  const std::string_view text = vz_channel_exits::lettersOf(letters);
  if (text.empty() || isBrellinExitData(letters, data, position)) return false;
  std::string made;
  std::string rest;
  // Callers must pass a position above 0 to keep the existing data: with 0 neither made nor rest
  // is filled, and the result is the letters alone.
  if (position > 0) {
    // The entries before the position, each with its comma; a comma for each the data lacks.
    std::size_t from = 0;
    bool exhausted = false;
    for (int i = 1; i < position; ++i) {
      if (exhausted) {
        made += ',';
        continue;
      }
      const std::size_t comma = data.find(',', from);
      if (comma == std::string::npos) {
        made += data.substr(from);
        made += ',';
        // The data has been copied to its end, so the further rounds add bare commas, and nothing
        // is left over for rest.
        exhausted = true;
        continue;
      }
      made += data.substr(from, comma + 1 - from);
      from = comma + 1;
    }
    if (!exhausted) rest = data.substr(from);
  }
  if (!made.empty() && made.back() != ',') made += ',';
  made += text;
  if (!rest.empty()) {
    // A rest that begins with a comma means an empty entry at the position, which the letters
    // fill: "x,,y" at 2 becomes "x,EA,y". Otherwise they become an entry of their own before it:
    // "x,z" becomes "x,EA,z".
    if (rest.front() != ',') made += ',';
    made += rest;
  }
  vz_channel_exits::cut(made);
  result = made;
  return true;
}

// Answers from either form of the channel: the flag of the configuration, or the add-on's security
// exit in the list. A null set stands for the channel's own resolved attributes or defaults, here
// and in the two message questions.
int CMVZChannel::isConnectionBrellinAuthenticated(const CMAttributeSet* set) const {
  namespace local = vz_channel_exits;
  if (!isBrellinSupported()) return 0;
  // Declared outside the block because set points to it until the end of the method.
  CMAttributeSet own;
  if (set == nullptr) {
    getResolvedAttributesOrDefaults(own);
    set = &own;
  }
  if (local::flagOn(*set, ownKey(local::kConnectionAuthentication))) return 1;
  std::string exits[4];
  std::string data[4];
  std::string path;
  getExits(*set, exits, data, path);
  int position = 0;
  return isBrellinExitName(kSecurityExit, exits[kSecurityExit], position) ? 1 : 0;
}

// Gives 0 when the feature is not in use, else kInUse together with the marks of the sides left
// out. A mark means that the side does not use the feature; a kind other than server connection
// gets no marks.
int CMVZChannel::messageBrellinMarks(const CMAttributeSet& set, short flag, short sendFlag, short receiveFlag,
                                     int letters) const {
  namespace local = vz_channel_exits;
  const bool serverConnection = getResourceType().getResourceType() == cmvz::kServerConnectionChannel;
  // When the flag is on the exit lists are not looked at, so a set already converted keeps its
  // answer after its entries are gone.
  if (local::flagOn(set, ownKey(flag))) {
    int marks = kInUse;
    if (serverConnection) {
      if (local::flagOn(set, ownKey(sendFlag))) marks |= kSendMark;
      if (local::flagOn(set, ownKey(receiveFlag))) marks |= kReceiveMark;
    }
    return marks;
  }
  std::string exits[4];
  std::string data[4];
  std::string path;
  getExits(set, exits, data, path);
  // A side is in use when it holds the add-on's exit and its data entry the letters.
  auto present = [&](int type) {
    int position = 0;
    // The order matters: the first call sets the position at which the second looks for the
    // letters.
    return isBrellinExitName(type, exits[type], position) && isBrellinExitData(letters, data[type], position);
  };
  if (!serverConnection) return present(kMessageExit) ? kInUse : 0;
  // With the exit and letters on the receive side alone the result is kInUse with kSendMark; on
  // the send side alone, kInUse with kReceiveMark; on neither, 0.
  int marks = kInUse;
  const bool send = present(kSendExit);
  if (!send) marks |= kSendMark;
  if (!present(kReceiveExit)) {
    if (!send) return 0;
    marks |= kReceiveMark;
  }
  return marks;
}

// Depends on its own flags and the letter A only; unlike encryption it does not require an
// authenticated connection.
int CMVZChannel::isMessageBrellinAuthenticated(const CMAttributeSet* set) const {
  namespace local = vz_channel_exits;
  if (!isBrellinSupported()) return 0;
  CMAttributeSet own;
  if (set == nullptr) {
    getResolvedAttributesOrDefaults(own);
    set = &own;
  }
  return messageBrellinMarks(*set, local::kAuthentication, local::kSendAuthentication,
                             local::kReceiveAuthentication, kAuthenticate);
}

int CMVZChannel::isMessageBrellinEncrypted(const CMAttributeSet* set) const {
  namespace local = vz_channel_exits;
  if (!isBrellinSupported()) return 0;
  CMAttributeSet own;
  if (set == nullptr) {
    getResolvedAttributesOrDefaults(own);
    set = &own;
  }
  // Messages are encrypted with the key the authenticated connection agreed.
  if (!isConnectionBrellinAuthenticated(set)) return 0;
  return messageBrellinMarks(*set, local::kEncryption, local::kSendEncryption, local::kReceiveEncryption,
                             kEncrypt);
}

// Resolves the attributes once and puts the three questions to the same set; their marks are
// reduced to 1 or 0.
int CMVZChannel::isBrellinSecured() const {
  if (!isBrellinSupported()) return 0;
  CMAttributeSet own;
  getResolvedAttributesOrDefaults(own);
  return isConnectionBrellinAuthenticated(&own) || isMessageBrellinAuthenticated(&own) ||
                 isMessageBrellinEncrypted(&own)
             ? 1
             : 0;
}

// A null set gives 0 here, instead of standing for the channel's own attributes as in the
// questions above.
int CMVZChannel::isAnyBrellinAttribute(const CMAttributeSet* set) const {
  if (set == nullptr) return 0;
  for (const short number : vz_channel_exits::kAddOnAttributes) {
    const CMAttribute* attribute = set->findAttrKey(ownKey(number));
    if (attribute != nullptr && attribute->getCount() > 0) return 1;
  }
  return 0;
}

// Mode 2 fills in the add-on's attributes that the set lacks, from their resolved values or
// defaults, and leaves those present alone. Mode 4 takes them out of the set. Other modes change
// nothing.
void CMVZChannel::updateBrellinAttributes(int mode, CMAttributeSet& set) const {
  for (const short number : vz_channel_exits::kAddOnAttributes) {
    const CMAttributeKey key = ownKey(number);
    if (mode == 2) {
      if (set.findAttrKey(key) != nullptr) continue;
      CMAttribute resolved(key);
      if (getResolvedAttributeOrDefault(resolved, key) && resolved.getCount() > 0) {
        set.insert(new CMAttribute(resolved));
      }
    } else if (mode == 4) {
      set.removeAndDestroy(key);
    }
  }
}

// Converts the set in place: mode 0 turns flags into exit and data entries, mode 1 turns entries
// into flags and a path, and another mode leaves it alone. Both work on copies of the lists, ask
// their questions of the unchanged set, then clear the add-on's attributes and write the new ones.
void CMVZChannel::verifyBrellinAttributes(int mode, CMAttributeSet* set) const {
  namespace local = vz_channel_exits;
  if (!isBrellinSupported() || set == nullptr || !isAnyBrellinAttribute(set)) return;
  std::string exits[4];
  std::string data[4];
  std::string path;
  getExits(*set, exits, data, path);
  const bool serverConnection = getResourceType().getResourceType() == cmvz::kServerConnectionChannel;

  if (mode == 0) {
    int unused = 0;
    if (isConnectionBrellinAuthenticated(set)) {
      addBrellinExit(kSecurityExit, exits[kSecurityExit], unused, exits[kSecurityExit]);
    }
    // 0 means that the list has no exit of the add-on. addBrellinExit sets the position both when
    // it adds an exit and when it finds one.
    int positions[4] = {0, 0, 0, 0};
    // The exits a message question needs, by its marks: the sides a server connection
    // does not mark, else the message exit.
    auto addExits = [&](int marks) {
      if (marks == 0) return;
      // Message encryption and message authentication bring in the security exit too. Repeated
      // calls do no harm, as an exit already present is not added again.
      addBrellinExit(kSecurityExit, exits[kSecurityExit], unused, exits[kSecurityExit]);
      if (serverConnection) {
        if (!(marks & kSendMark)) addBrellinExit(kSendExit, exits[kSendExit], positions[kSendExit], exits[kSendExit]);
        if (!(marks & kReceiveMark)) {
          addBrellinExit(kReceiveExit, exits[kReceiveExit], positions[kReceiveExit], exits[kReceiveExit]);
        }
      } else {
        addBrellinExit(kMessageExit, exits[kMessageExit], positions[kMessageExit], exits[kMessageExit]);
      }
    };
    const int encrypted = isMessageBrellinEncrypted(set);
    addExits(encrypted);
    // Reads the set, not the edited lists, so the exits just added for encryption do not influence
    // this answer.
    const int authenticated = isMessageBrellinAuthenticated(set);
    addExits(authenticated);
    if (serverConnection) {
      for (const auto& [type, mark] : {std::pair{kSendExit, kSendMark}, std::pair{kReceiveExit, kReceiveMark}}) {
        // The two features are combined for each side. With encryption on both sides and
        // authentication marked as left out for sending, the send entry gets "E" and the receive
        // entry "EA".
        const int letters = (encrypted != 0 && !(encrypted & mark) ? kEncrypt : 0) |
                            (authenticated != 0 && !(authenticated & mark) ? kAuthenticate : 0);
        // Letters only go with an exit of the add-on: a list without one has no entry for them.
        if (letters != 0 && positions[type] > 0) addBrellinData(letters, data[type], positions[type], data[type]);
      }
    } else {
      const int letters = (encrypted != 0 ? kEncrypt : 0) | (authenticated != 0 ? kAuthenticate : 0);
      if (letters != 0 && positions[kMessageExit] > 0) {
        addBrellinData(letters, data[kMessageExit], positions[kMessageExit], data[kMessageExit]);
      }
    }
    // Must come after the questions, which read these attributes. It also removes the flags and
    // the path, which are not written back in this mode.
    updateBrellinAttributes(4, *set);
    for (const int type : {kSecurityExit, kSendExit, kReceiveExit}) {
      local::put(*set, ownKey(local::kExitLists[type]), exits[type]);
      local::put(*set, ownKey(local::kDataLists[type]), data[type]);
    }
    // A server connection has no message exit to send, so its message lists stay removed.
    if (!serverConnection) {
      local::put(*set, ownKey(local::kExitLists[kMessageExit]), exits[kMessageExit]);
      local::put(*set, ownKey(local::kDataLists[kMessageExit]), data[kMessageExit]);
    }
    return;
  }
  if (mode != 1) return;

  // The three answers are taken before an exit leaves its list; the marks decide below which lists
  // are touched.
  const int encrypted = isMessageBrellinEncrypted(set);
  const int connected = isConnectionBrellinAuthenticated(set);
  const int authenticated = isMessageBrellinAuthenticated(set);
  int position[4] = {0, 0, 0, 0};
  // Takes the add-on's exit of the type out of its list and the letters out of its data
  // entry. An exit the other question took out already leaves its position behind.
  auto takeOut = [&](int type, int letters) {
    int found = 0;
    // With the entry "EA", encryption takes out the exit and the E. Authentication then no longer
    // finds the exit, but the position kept here lets it take out the A.
    if (removeBrellinExit(type, exits[type], found, exits[type])) position[type] = found;
    if (position[type] != 0) removeBrellinData(letters, data[type], position[type], data[type]);
  };
  int unused = 0;
  long sendEncryption = 0;
  long receiveEncryption = 0;
  long sendAuthentication = 0;
  long receiveAuthentication = 0;
  // Encryption counts as use of the security exit as well, in line with the connection flag
  // written below.
  if (encrypted != 0 || connected) removeBrellinExit(kSecurityExit, exits[kSecurityExit], unused, exits[kSecurityExit]);
  if (encrypted != 0) {
    if (serverConnection) {
      // The side flags are 1 for a side left out, as in messageBrellinMarks. Only a side that is
      // not marked has an entry to take out.
      sendEncryption = (encrypted & kSendMark) ? 1 : 0;
      receiveEncryption = (encrypted & kReceiveMark) ? 1 : 0;
      if (!sendEncryption) takeOut(kSendExit, kEncrypt);
      if (!receiveEncryption) takeOut(kReceiveExit, kEncrypt);
    } else {
      takeOut(kMessageExit, kEncrypt);
    }
  }
  if (authenticated != 0) {
    if (serverConnection) {
      sendAuthentication = (authenticated & kSendMark) ? 1 : 0;
      receiveAuthentication = (authenticated & kReceiveMark) ? 1 : 0;
      if (!sendAuthentication) takeOut(kSendExit, kAuthenticate);
      if (!receiveAuthentication) takeOut(kReceiveExit, kAuthenticate);
    } else {
      takeOut(kMessageExit, kAuthenticate);
    }
  }
  // Clears old values first, so that no side flag or message list remains which this channel kind
  // does not write below.
  updateBrellinAttributes(4, *set);
  for (const int type : {kSecurityExit, kSendExit, kReceiveExit}) {
    local::put(*set, ownKey(local::kExitLists[type]), exits[type]);
    local::put(*set, ownKey(local::kDataLists[type]), data[type]);
  }
  local::put(*set, ownKey(local::kEncryption), encrypted != 0 ? 1L : 0L);
  local::put(*set, ownKey(local::kAuthentication), authenticated != 0 ? 1L : 0L);
  local::put(*set, ownKey(local::kConnectionAuthentication), encrypted != 0 || connected ? 1L : 0L);
  // The path was read by getExits before the exits were removed; afterwards the lists would no
  // longer show it.
  local::put(*set, ownKey(local::kPath), path);
  // Side flags are written for a server connection only, message lists for the other kinds only.
  // Converting the set again finds the flags and no entries, and writes the same flags.
  if (serverConnection) {
    local::put(*set, ownKey(local::kSendEncryption), sendEncryption);
    local::put(*set, ownKey(local::kReceiveEncryption), receiveEncryption);
    local::put(*set, ownKey(local::kSendAuthentication), sendAuthentication);
    local::put(*set, ownKey(local::kReceiveAuthentication), receiveAuthentication);
  } else {
    local::put(*set, ownKey(local::kExitLists[kMessageExit]), exits[kMessageExit]);
    local::put(*set, ownKey(local::kDataLists[kMessageExit]), data[kMessageExit]);
  }
}
