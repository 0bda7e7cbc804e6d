#include "manager/security_profile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string_view>
#include <utility>

#include "foundation/message_log.h"
#include "foundation/tokenizer.h"
#include "host/setting_report.h"
#include "host/settings.h"
#include "host/trace.h"
#include "objectmodel/session_item.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMRZ");

constexpr int kSecurityDisabledMessage = 56;
constexpr int kUserIdSize = 100;
constexpr const char* kTokenSeparators = " ;";
// Beyond the numbered catalogue (1-99 are taken): it has no text for a profile file that
// cannot be read, and the operator must learn which file closed the door.
constexpr const char* kProfileFileMissingText =
    "ZEBCM100E Configuration Manager External security profile file %s cannot be read or defines no "
    "profile - client requests are refused";
constexpr const char* kProfileFileReadAgainText =
    "ZEBCM101I Configuration Manager External security profile file %s read again - its profiles decide";

constexpr const char* kProfileLineBadText =
    "ZEBCM100E Configuration Manager External security profile file %s cannot be read or defines no profile: its "
    "line %zu is no profile line (a pattern, an access 0 to 4, then pairs of user id and access) - client requests "
    "are refused";

// An access as a profile line must give it: decimal digits alone, 0 to 4.
bool isAccessToken(std::string_view token) {
  return token.size() == 1 && token[0] >= '0' && token[0] <= '0' + CMAuthorizationRequest::kAccessFull;
}

// A pattern or user id: no control character but the tab (random bytes are not names).
// A token as the tokenizer gives it, without the carriage return of a line that ends in
// one alone.
std::string_view trailingReturnCut(std::string_view token) {
  if (!token.empty() && token.back() == '\r') token.remove_suffix(1);
  return token;
}

bool isNameToken(std::string_view token) {
  return std::none_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

CMAuthorizationRequest::_TypeOfAccessRequired accessNumber(std::string_view token) {
  // atoi is strtol cut to int; strtol itself has no undefined overflow.
  const std::string text(token);
  return static_cast<CMAuthorizationRequest::_TypeOfAccessRequired>(
      static_cast<int>(std::strtol(text.c_str(), nullptr, 10)));
}

std::string sortKeyOf(const std::string& pattern) {
  std::string key = pattern;
  for (char& c : key) {
    if (c == '*') c = static_cast<char>(0xFF);
    if (c == '%') c = static_cast<char>(0xFE);
  }
  return key;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

}  // namespace

CMWinUserAuthProfile::CMWinUserAuthProfile(const std::string& userId,
                                           CMAuthorizationRequest::_TypeOfAccessRequired access)
    : userId_(userId), access_(access) {}

bool CMWinUserAuthProfile::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == *static_cast<const CMWinUserAuthProfile*>(other);
}

CMRodEzadProfile::CMRodEzadProfile(const char* pattern, CMAuthorizationRequest::_TypeOfAccessRequired defaultAccess)
    : name_(pattern ? pattern : ""),
      sortKey_(sortKeyOf(name_)),
      mask_(name_.c_str(), CMStringMask::kIgnoreCase),
      defaultAccess_(defaultAccess) {}

int CMRodEzadProfile::compareTo(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return -1;
  // std::string compares char_traits<char>, which orders as unsigned bytes.
  const int order = sortKey_.compare(static_cast<const CMRodEzadProfile*>(other)->sortKey_);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool CMRodEzadProfile::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == *static_cast<const CMRodEzadProfile*>(other);
}

void CMRodEzadProfile::defineUserAccess(const std::string& userId,
                                        CMAuthorizationRequest::_TypeOfAccessRequired access) {
  users_.push_back(std::make_unique<CMWinUserAuthProfile>(userId, access));
}

CMAuthorizationRequest::_TypeOfAccessRequired CMRodEzadProfile::getUsersAccess(const std::string& userId) const {
  for (const auto& user : users_) {
    if (user->getUserId() == userId) return user->accessAllowed();
  }
  return defaultAccess_;
}

int CMRodEzadProfile::matches(const char* profileName) const {
  if ((mask_ == profileName) == 0) return 0;
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Found matching security profile %s for object %s", name_.c_str(),
                         profileName);
  }
  return 1;
}

CMRodEzadProfileSet::CMRodEzadProfileSet(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  read(in);
  // An empty or garbled file protects nothing: it counts as not read, as a missing one.
  // So does a file with any line that is no profile: what it meant to protect is unknown.
  fileRead_ = !in.bad() && !profiles_.empty() && firstBadLine_ == 0 ? 1 : 0;
}

void CMRodEzadProfileSet::read(std::istream& in) {
  std::string line;
  for (;;) {
    line.clear();
    for (std::istream::int_type c; line.size() < kMaxLine && (c = in.get()) != std::istream::traits_type::eof();) {
      line.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (line.empty()) return;
    ++linesRead_;
    if (!readLine(line) && firstBadLine_ == 0) firstBadLine_ = linesRead_;
  }
}

bool CMRodEzadProfileSet::readLine(const std::string& line) {
  // The line is a C text: a zero byte ends it (a line with one reads no further, and is
  // no whole profile line).
  const std::size_t textLength = std::strlen(line.c_str());
  bool valid = textLength == line.size();
  std::string text = line.substr(0, textLength);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  // A line of blanks, tabs and separators only says nothing, and is harmless.
  if (text.find_first_not_of(" ;\t\r") == std::string::npos) return valid;
  ZEB_Tokenizer next(text);
  const ZEB_SubString pattern = next(kTokenSeparators);
  const ZEB_SubString defaultAccess = next(kTokenSeparators);
  if (!pattern) return valid;
  if (!defaultAccess) return false;
  valid = valid && isNameToken(*pattern) && isAccessToken(trailingReturnCut(*defaultAccess));
  auto profile = std::make_unique<CMRodEzadProfile>(std::string(*pattern).c_str(), accessNumber(*defaultAccess));
  for (;;) {
    const ZEB_SubString userId = next(kTokenSeparators);
    if (!userId) break;
    const ZEB_SubString access = next(kTokenSeparators);
    if (!access) {
      valid = false;  // a user id without its access
      break;
    }
    valid = valid && isNameToken(*userId) && isAccessToken(trailingReturnCut(*access));
    profile->defineUserAccess(std::string(*userId), accessNumber(*access));
  }
  // After every profile of an equal key, so that of equal patterns the first read decides.
  auto place = std::upper_bound(profiles_.begin(), profiles_.end(), profile,
                                [](const auto& a, const auto& b) { return a->compareTo(b.get()) < 0; });
  profiles_.insert(place, std::move(profile));
  return valid;
}

CMAuthorizationRequest::_AccessCheckResult CMRodEzadProfileSet::determineAccess(
    const char* profileName, const char* userId, CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  for (const auto& profile : profiles_) {
    if (!profile->matches(profileName)) continue;
    return static_cast<int>(profile->getUsersAccess(userId)) < static_cast<int>(access)
               ? CMAuthorizationRequest::kCheckNotAllowed
               : CMAuthorizationRequest::kCheckAllowed;
  }
  return CMAuthorizationRequest::kCheckMissingProfile;
}

int CMExternalSecurity::isEnabledBy(const std::string& setting) {
  return sameIgnoringCase(setting, "RODEZAD") || sameIgnoringCase(setting, "winauth") ? 1 : 0;
}

std::string CMExternalSecurity::profileFilePath() {
  if (std::optional<std::string> file = zebhost::findSetting("ZEB_SECURITY_FILE"); file && !file->empty()) {
    return *file;
  }
  return (std::filesystem::path(zebhost::getSetting("ZEB_DATA_DIR", "./data")) / "RODEZAD.TXT").string();
}

CMExternalSecurity::CMExternalSecurity(const CM_Log& log) {
  const std::string setting = zebhost::getSetting("ZEB_EXT_SECURITY", "NO");
  enabled_ = isEnabledBy(setting);
  // A typo must not pass as "off" unnoticed: the person starting the host hears of it.
  if (!enabled_ && !setting.empty() && !sameIgnoringCase(setting, "NO")) {
    zebhost::reportSettingNotUnderstood("ZEB_EXT_SECURITY", setting, "NO (external security off)");
  }
  log.LogMessage(kSecurityDisabledMessage + enabled_);
  if (enabled_) readProfiles(log);
}

std::shared_ptr<const CMRodEzadProfileSet> CMExternalSecurity::currentProfiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profiles_;
}

void CMExternalSecurity::readProfiles(const CM_Log& log) {
  const std::string path = profileFilePath();
  auto profiles = std::make_shared<const CMRodEzadProfileSet>(path);
  std::shared_ptr<const CMRodEzadProfileSet> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(profiles_, profiles);
  }
  const bool wasRead = previous != nullptr && previous->isFileRead();
  if (!profiles->isFileRead() && (previous == nullptr || wasRead)) {
    if (profiles->firstBadLine() != 0) {
      log.LogErrorText(kProfileLineBadText, path.c_str(), profiles->firstBadLine());
    } else {
      log.LogErrorText(kProfileFileMissingText, path.c_str());
    }
  }
  if (profiles->isFileRead() && previous != nullptr && !wasRead) log.LogErrorText(kProfileFileReadAgainText, path.c_str());
}

void CMExternalSecurity::reload(const CM_Log& log) {
  if (enabled_) readProfiles(log);
}

CMAuthorizationRequest::_AccessCheckResult CMExternalSecurity::determineAccess(
    const CMSessionItem& session, const std::string& profileName,
    CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  const std::shared_ptr<const CMRodEzadProfileSet> profiles = currentProfiles();
  if (!profiles) return CMAuthorizationRequest::kCheckMissingProfile;
  if (!profiles->isFileRead() && !session.isBackgroundSession() && !session.isAuthorizationExempt()) {
    return CMAuthorizationRequest::kCheckNotAllowed;
  }
  char userId[kUserIdSize + 1] = {};
  session.getName(userId, sizeof userId);
  return profiles->determineAccess(profileName.c_str(), userId, access);
}
