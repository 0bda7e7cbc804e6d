/*
 * Keeps a map from user name to verifier in a text file that is read whole and written whole.
 * Adding and removing load the map, change it in memory and pass it to store; a lookup loads it
 * and picks one entry. Since both changes start with load, a file that load refuses is not
 * overwritten.
 */
#include "host/sqlfront/user_verifiers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "host/confined_file.h"

namespace zebhost::sqlfront {

bool UserVerifierFile::validName(std::string_view name) {
  // With blanks and '#' excluded, load can split a line at its first blank, and no user's line is
  // taken for a comment.
  return !name.empty() && name.size() <= 63 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '@';
  });
}

bool UserVerifierFile::load(std::map<std::string, scram::Verifier>* users, std::string* error) const {
  // Cleared at the start, but a bad line further down leaves the users read before it in the map;
  // use the map only when load returns true.
  users->clear();
  struct stat status {};
  // lstat does not follow a symbolic link, so a link at this path is refused as not a plain file.
  if (::lstat(path_.c_str(), &status) != 0) {
    // No file means no users, which lets the first add create it.
    if (errno == ENOENT) return true;
    *error = "cannot read " + path_.string();
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = path_.string() + " is not a plain file";
    return false;
  }
  // Verifiers are not passwords, but whoever reads them may try passwords offline.
  if ((status.st_mode & 077) != 0) {
    *error = path_.string() + " may be read or written by others; its mode must be 0600";
    return false;
  }
  std::ifstream in(path_);
  if (!in) {
    *error = "cannot read " + path_.string();
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines are counted too, so the number in an error matches the one an editor
    // shows.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // Without a blank the whole line becomes the name and the verifier stays unset, so the line is
    // refused.
    const auto blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    std::optional<scram::Verifier> verifier;
    if (blank != std::string::npos) verifier = scram::Verifier::parse(line.substr(blank + 1));
    // The line itself is not repeated: it holds a verifier.
    if (!validName(name) || !verifier) {
      *error = path_.string() + " line " + std::to_string(number) + " is not \"<name> <verifier>\"";
      return false;
    }
    (*users)[name] = std::move(*verifier);
  }
  return true;
}

std::optional<scram::Verifier> UserVerifierFile::find(std::string_view name, std::string* error) const {
  std::map<std::string, scram::Verifier> users;
  if (!load(&users, error)) return std::nullopt;
  const auto found = users.find(std::string(name));
  // Here `error` is left untouched, which is how a caller tells an unknown user from an unusable
  // file.
  if (found == users.end()) return std::nullopt;
  return found->second;
}

bool UserVerifierFile::add(std::string_view name, const scram::Verifier& verifier, std::string* error) const {
  if (!validName(name)) {
    *error = "a user name is 1 to 63 letters, digits and _ . - @";
    return false;
  }
  std::map<std::string, scram::Verifier> users;
  if (!load(&users, error)) return false;
  users[std::string(name)] = verifier;
  return store(users, error);
}

bool UserVerifierFile::remove(std::string_view name, std::string* error) const {
  std::map<std::string, scram::Verifier> users;
  if (!load(&users, error)) return false;
  // Nothing is written when the name was not there.
  if (users.erase(std::string(name)) == 0) {
    *error = "there is no user " + std::string(name);
    return false;
  }
  return store(users, error);
}

bool UserVerifierFile::store(const std::map<std::string, scram::Verifier>& users, std::string* error) const {
  // Mode 0600 is what load insists on; with wider permissions the next read would be refused.
  ReplacingFile file(path_.parent_path(), path_.filename().string(), 0600);
  bool written = file.open();
  if (written) {
    std::ostringstream text;
    text << "# Users of the SQL front over TCP: name and SCRAM-SHA-256 verifier; changed by zebhost user\n";
    // Only the map is written back, so comments and blank lines added by hand are lost at the next
    // change.
    for (const auto& [name, verifier] : users) text << name << ' ' << verifier.text() << '\n';
    const std::string bytes = text.str();
    // The commit is reached only after every byte was accepted by fwrite; a short write skips it
    // and is reported as a failure.
    written = std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) == bytes.size() && file.commit();
  }
  if (!written) *error = "cannot write " + path_.string();
  return written;
}

}  // namespace zebhost::sqlfront
