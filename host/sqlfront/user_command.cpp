/*
 * Carries out one user-management action and returns its exit code, with results on one stream and
 * prompts and errors on another. Listing and removing go straight to the verifier file. Any other
 * action takes the path that adds a user: check the name, obtain the password, check it, derive
 * the verifier and store that. Each check returns before the file is touched.
 */
#include "host/sqlfront/user_command.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

#include "host/sqlfront/user_verifiers.h"

namespace zebhost::sqlfront {

namespace {

// Anything shorter falls to guessing over the network despite the slowed answers.
constexpr std::size_t kMinimumPasswordLength = 8;

// One line without its line end; nullopt at the end of the input.
std::optional<std::string> readLine(std::FILE* in) {
  std::string line;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (c == '\n') return line;
    line.push_back(static_cast<char>(c));
  }
  // A last line without a line end still counts: "abc" then the end of input gives "abc". An empty
  // line gives an empty string, which is not the same as nullopt.
  if (line.empty()) return std::nullopt;
  return line;
}

// Read with the terminal's echo off; the line end the user typed is echoed back.
std::optional<std::string> readHidden(std::FILE* in, std::FILE* prompt, const char* text) {
  std::fputs(text, prompt);
  std::fflush(prompt);
  termios saved{};
  const int fd = ::fileno(in);
  // tcgetattr fails when the input is not a terminal, and the settings are then left alone.
  const bool terminal = ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::optional<std::string> line = readLine(in);
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', prompt);
  }
  return line;
}

}  // namespace

int userCommand(const std::string& action, const std::string& name, const std::string& dataDirectory,
                std::FILE* in, std::FILE* out, std::FILE* err) {
  const UserVerifierFile file = UserVerifierFile::inDataDirectory(dataDirectory);
  std::string error;
  if (action == "list") {
    std::map<std::string, scram::Verifier> users;
    if (!file.load(&users, &error)) {
      std::fprintf(err, "zebhost: %s\n", error.c_str());
      return 1;
    }
    // The map is ordered, so names come out sorted by their bytes.
    for (const auto& [user, verifier] : users) std::fprintf(out, "%s\n", user.c_str());
    return 0;
  }
  if (action == "remove") {
    if (!file.remove(name, &error)) {
      std::fprintf(err, "zebhost: %s\n", error.c_str());
      return 1;
    }
    std::fprintf(out, "zebhost: user %s removed\n", name.c_str());
    return 0;
  }
  // Checked before the password is asked for, so a bad name costs no typing; file.add checks it
  // again for its other callers.
  if (!UserVerifierFile::validName(name)) {
    std::fprintf(err, "zebhost: a user name is 1 to 63 letters, digits and _ . - @\n");
    return 1;
  }
  const bool terminal = ::isatty(::fileno(in)) == 1;
  std::optional<std::string> password =
      terminal ? readHidden(in, err, ("password for " + name + ": ").c_str()) : readLine(in);
  if (terminal && password) {
    // If the input ends at the second prompt the result is nullopt, which differs from any
    // password and is refused.
    const std::optional<std::string> again = readHidden(in, err, "the same again: ");
    if (again != password) {
      std::fprintf(err, "zebhost: the two passwords differ; nothing changed\n");
      return 1;
    }
  }
  // Piped text may have CRLF line ends: "secret12\r" becomes "secret12". This comes before the
  // empty check, so a lone "\r" counts as no password.
  if (password && !terminal && !password->empty() && password->back() == '\r') password->pop_back();
  if (!password || password->empty()) {
    std::fprintf(err, "zebhost: no password given; nothing changed\n");
    return 1;
  }
  // Clients prepare a non-ASCII password (Unicode normalisation) before hashing it; only
  // ASCII is the same bytes on both sides without that.
  if (std::any_of(password->begin(), password->end(),
                  [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 0x80; })) {
    std::fprintf(err, "zebhost: a password is ASCII characters only; nothing changed\n");
    return 1;
  }
  // Only ASCII gets this far, so bytes and characters are the same count: seven are refused, eight
  // pass.
  if (password->size() < kMinimumPasswordLength) {
    std::fill(password->begin(), password->end(), '\0');
    std::fprintf(err, "zebhost: a password has at least %zu characters; nothing changed\n",
                 kMinimumPasswordLength);
    return 1;
  }
  const std::optional<scram::Verifier> verifier = scram::Verifier::make(*password);
  std::fill(password->begin(), password->end(), '\0');
  if (!verifier) {
    std::fprintf(err, "zebhost: the system's random generator fails; nothing changed\n");
    return 1;
  }
  // An existing user's verifier is replaced, so the same action also changes a password.
  if (!file.add(name, *verifier, &error)) {
    std::fprintf(err, "zebhost: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "zebhost: user %s may log on over TCP\n", name.c_str());
  return 0;
}

}  // namespace zebhost::sqlfront
