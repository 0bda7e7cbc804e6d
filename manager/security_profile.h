#pragma once
// The security profiles of external security, read once at start-up from the profile
// file "RODEZAD.TXT" and never changed afterwards, so request threads read them without
// a lock. They never leave the core library and use ordinary allocation.
//
// A profile line: a name pattern, its default access and any number of user-id and
// access pairs, separated by blanks or semicolons; access numbers are those of
// CMAuthorizationRequest::_TypeOfAccessRequired.

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/string_mask.h"

class CM_Log;
class CMSessionItem;

// CMWinUserAuthProfile: one user's access in a profile. User ids compare byte for byte,
// case included. A value; no lock.
class CMWinUserAuthProfile : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32724;

  CMWinUserAuthProfile() = default;
  CMWinUserAuthProfile(const std::string& userId, CMAuthorizationRequest::_TypeOfAccessRequired access);

  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  bool isEqual(const CMCollectable* other) const override;
  bool operator==(const CMWinUserAuthProfile& other) const { return userId_ == other.userId_; }

  const std::string& getUserId() const { return userId_; }
  CMAuthorizationRequest::_TypeOfAccessRequired accessAllowed() const { return access_; }

 private:
  std::string userId_;
  CMAuthorizationRequest::_TypeOfAccessRequired access_ = CMAuthorizationRequest::kAccessNone;
};

// CMRodEzadProfile: one profile: a name pattern ("*" any run, "?" one character, case
// ignored), the access of users without an entry, and the users' entries in file
// order, which it owns. Ordered by a sort key in which a literal character comes before
// "%" and "%" before "*", so narrower patterns are tried first. No lock.
class CMRodEzadProfile : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32723;

  CMRodEzadProfile(const char* pattern, CMAuthorizationRequest::_TypeOfAccessRequired defaultAccess);

  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // -1 against any other class; else the sort keys as unsigned bytes (-1, 0, 1).
  int compareTo(const CMCollectable* other) const override;
  // Same pattern text, byte for byte.
  bool isEqual(const CMCollectable* other) const override;
  bool operator==(const CMRodEzadProfile& other) const { return name_ == other.name_; }

  void defineUserAccess(const std::string& userId, CMAuthorizationRequest::_TypeOfAccessRequired access);
  // The access of the first entry of the user, else the default access.
  CMAuthorizationRequest::_TypeOfAccessRequired getUsersAccess(const std::string& userId) const;
  // 1 when the pattern matches the profile name, case ignored.
  int matches(const char* profileName) const;

  const std::string& getName() const { return name_; }
  const std::string& getSortKey() const { return sortKey_; }
  CMAuthorizationRequest::_TypeOfAccessRequired getDefaultAccess() const { return defaultAccess_; }

 private:
  std::string name_;
  std::string sortKey_;
  CMStringMask mask_;
  CMAuthorizationRequest::_TypeOfAccessRequired defaultAccess_;
  std::vector<std::unique_ptr<CMWinUserAuthProfile>> users_;
};

// CMRodEzadProfileSet: the profiles of the profile file in sort-key order (profiles with
// equal keys in file order), owned. Filled by its constructor, then read-only: safe
// from any thread.
class CMRodEzadProfileSet {
 public:
  // Longest line read at once; the rest of a longer line is read as the next line.
  static constexpr std::size_t kMaxLine = 999;

  CMRodEzadProfileSet() = default;
  // Reads the file; a file that is missing, cannot be read or defines no profile (empty
  // or garbled) gives isFileRead 0.
  explicit CMRodEzadProfileSet(const std::string& path);
  CMRodEzadProfileSet(const CMRodEzadProfileSet&) = delete;
  CMRodEzadProfileSet& operator=(const CMRodEzadProfileSet&) = delete;

  // Adds the profiles of every line of the text. Malformed lines define nothing (fewer
  // than two tokens) or read as access 0; access numbers are read as the C library's
  // atoi reads them.
  void read(std::istream& in);
  // A file is read only when it defines a profile and every line of it reads as a
  // profile line (or holds nothing but blanks and separators): a pattern, an access of
  // 0 to 4, then pairs of user id and access 0 to 4; a line that does not (a comment,
  // random bytes, a bad number, a user id without access) makes the whole file not read.
  int isFileRead() const { return fileRead_; }
  // The number of the first line that is no profile line; 0 when every line is one.
  std::size_t firstBadLine() const { return firstBadLine_; }

  // The first profile, in order, that matches the name decides: allowed when the
  // user's access is at least `access`, else not allowed; missing profile when none
  // matches.
  CMAuthorizationRequest::_AccessCheckResult determineAccess(
      const char* profileName, const char* userId, CMAuthorizationRequest::_TypeOfAccessRequired access) const;

  std::size_t entries() const { return profiles_.size(); }
  const CMRodEzadProfile& at(std::size_t index) const { return *profiles_[index]; }

 private:
  // Adds the profile of the line; false when the line is no whole profile line.
  bool readLine(const std::string& line);

  std::vector<std::unique_ptr<CMRodEzadProfile>> profiles_;
  int fileRead_ = 0;
  std::size_t linesRead_ = 0;
  std::size_t firstBadLine_ = 0;
};

// CMExternalSecurity: the configuration's switch for external security and, when it is
// on, its profile set. Built once by the configuration before any request runs; the
// profile file is read again by `reload` (the background loop's 300-second pass, where
// the sessions also drop their cached answers), so a changed file decides from then on.
// Safe from any thread: the current set is swapped under a mutex, and a decision keeps
// the set it started with.
//
// When the profile file cannot be read or defines no profile, profiles cannot protect
// anything: instead of letting every request through, every question of a client
// session is refused until a reading finds profiles. Background and exempt sessions
// keep working.
class CMExternalSecurity {
 public:
  // Reads "ZEB_EXT_SECURITY", writes message 56 or 57 to the log and, when on, reads the
  // profile file (profileFilePath); a file that cannot be read is reported by name.
  explicit CMExternalSecurity(const CM_Log& log);
  CMExternalSecurity(const CMExternalSecurity&) = delete;
  CMExternalSecurity& operator=(const CMExternalSecurity&) = delete;

  // 1 when external security is on: the setting is "RODEZAD" or "winauth", case ignored.
  int isEnabled() const { return enabled_; }
  static int isEnabledBy(const std::string& setting);
  // 1 when security is on but the profile file could not be read (or held no profile).
  int isProfileFileMissing() const { return enabled_ && !currentProfiles()->isFileRead(); }
  // The profiles; null when external security is off. Valid until the next reload.
  const CMRodEzadProfileSet* getRodEzadProfiles() const { return currentProfiles().get(); }
  // Reads the profile file again when external security is on; says so when the file
  // stops giving profiles (message as at start-up) and when it gives them again.
  void reload(const CM_Log& log);
  // "ZEB_SECURITY_FILE" when set, else "RODEZAD.TXT" in the data directory
  // ("ZEB_DATA_DIR", default "./data").
  static std::string profileFilePath();

  // The profiles' answer for the session's user id (its name, up to 100 characters);
  // missing profile when security is off; not allowed for a client session while the
  // profile file is missing.
  CMAuthorizationRequest::_AccessCheckResult determineAccess(
      const CMSessionItem& session, const std::string& profileName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const;

 private:
  std::shared_ptr<const CMRodEzadProfileSet> currentProfiles() const;
  // Reads the file into a new current set; reports a file that gives no profile.
  void readProfiles(const CM_Log& log);

  int enabled_ = 0;
  mutable std::mutex mutex_;
  std::shared_ptr<const CMRodEzadProfileSet> profiles_;  // under mutex_
};
