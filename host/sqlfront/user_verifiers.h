#pragma once
// The users who may log on over TCP: one SCRAM-SHA-256 verifier per user name (salted
// keys, never a password) in a file of the data directory, mode 0600, one
// "<name> <verifier>" line each. `zebhost user add|remove|list` changes it through a
// replacing write (the file is whole before and after); the SQL front reads it at each
// logon, so a change needs no restart. A file that others may read or write is refused
// as a whole. Stateless: every call reads the file anew; safe from any thread, though two
// writers at once keep only the later change.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/sqlfront/scram.h"

namespace zebhost::sqlfront {

class UserVerifierFile {
 public:
  static constexpr const char* kFileName = "sql_users";

  explicit UserVerifierFile(std::filesystem::path path) : path_(std::move(path)) {}
  // The file of a data directory.
  static UserVerifierFile inDataDirectory(const std::filesystem::path& dataDirectory) {
    return UserVerifierFile(dataDirectory / kFileName);
  }
  const std::filesystem::path& path() const { return path_; }

  // 1 to 63 letters, digits and "_.-@": what a line and a log can carry unquoted.
  static bool validName(std::string_view name);

  // Every user; a missing file holds none. False with the reason for a file that cannot
  // be read, is open to others or has a line out of shape.
  bool load(std::map<std::string, scram::Verifier>* users, std::string* error) const;
  // The user's verifier: nullopt for an unknown user, and (with `error` set) when the
  // file cannot be used.
  std::optional<scram::Verifier> find(std::string_view name, std::string* error) const;
  // Adds the user or replaces its verifier.
  bool add(std::string_view name, const scram::Verifier& verifier, std::string* error) const;
  // False with the reason when the user is not there.
  bool remove(std::string_view name, std::string* error) const;

 private:
  bool store(const std::map<std::string, scram::Verifier>& users, std::string* error) const;

  std::filesystem::path path_;
};

}  // namespace zebhost::sqlfront
