/*
 * Drives the `user` command in-process and reads the same verifier file back through
 * UserVerifierFile, so what the command writes is held against what a reader accepts. Each test
 * works in its own scratch directory. The first follows users through add, list, replace and
 * remove, the second feeds input that must leave the file as it was, and the third writes the file
 * by hand to test the reader alone.
 */
#include "host/sqlfront/user_verifiers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host/sqlfront/user_command.h"
#include "tests/support/scoped_setting.h"

namespace sqlfront_user_verifiers_test {

using zebhost::sqlfront::UserVerifierFile;
namespace scram = zebhost::sqlfront::scram;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `zebhost user` with `input` as its standard input: status, output, errors.
struct CommandResult {
  int status;
  std::string out;
  std::string err;
};
CommandResult userCommand(const std::string& action, const std::string& name, const std::string& data,
                          const std::string& input) {
  // Temporary files stand in for the three standard streams. The input is rewound after writing,
  // or the command would start reading at its end.
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  const int status = zebhost::sqlfront::userCommand(action, name, data, in, out, err);
  // Reads from the start and closes the stream, so it can be called once for each file. The
  // character stays an int until after the EOF test, which keeps a byte 0xFF apart from the end.
  const auto text = [](std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
  };
  std::fclose(in);
  return {status, text(out), text(err)};
}

TEST(UserVerifiersTest, UserCommandsKeepSaltedVerifiersInAPrivateFileAndNeverThePassword) {
  const std::string data = zebtest::makeScratchDir("user-verifiers");
  const UserVerifierFile file = UserVerifierFile::inDataDirectory(data);

  EXPECT_EQ(userCommand("add", "alice", data, "first secret\n").status, 0);
  // The line ends in CR LF here; the check of bob's key below holds only if neither character
  // became part of the password.
  EXPECT_EQ(userCommand("add", "bob", data, "second secret\r\n").status, 0);
  struct stat status {};
  ASSERT_EQ(::stat(file.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string text = fileText(file.path());
  // Both passwords contain this word, so one search covers both.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;

  // The verifier stored opens with the password given, not with another.
  std::string error;
  const auto alice = file.find("alice", &error);
  ASSERT_TRUE(alice) << error;
  // The salt and iteration count come from the stored entry: with them the same password must
  // derive the same key.
  EXPECT_EQ(scram::Verifier::fromSalt("first secret", alice->salt, alice->iterations).storedKey, alice->storedKey);
  const auto bob = file.find("bob", &error);
  ASSERT_TRUE(bob) << error;
  EXPECT_EQ(scram::Verifier::fromSalt("second secret", bob->salt, bob->iterations).storedKey, bob->storedKey);
  // An unknown user is no error: the result is empty and so is the reason, unlike a refused file,
  // which gives a reason.
  EXPECT_FALSE(file.find("carol", &error));
  EXPECT_EQ(error, "");

  EXPECT_EQ(userCommand("list", "", data, "").out, "alice\nbob\n");
  // A new password replaces the old verifier.
  EXPECT_EQ(userCommand("add", "alice", data, "third secret\n").status, 0);
  EXPECT_NE(file.find("alice", &error)->storedKey, alice->storedKey);
  EXPECT_EQ(userCommand("remove", "alice", data, "").status, 0);
  EXPECT_EQ(userCommand("list", "", data, "").out, "bob\n");
  const CommandResult again = userCommand("remove", "alice", data, "");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no user alice"), std::string::npos) << again.err;
}

TEST(UserVerifiersTest, RefusedAddsChangeNothing) {
  const std::string data = zebtest::makeScratchDir("user-refusals");
  ASSERT_EQ(userCommand("add", "alice", data, "kept secret\n").status, 0);
  const std::string before = fileText(UserVerifierFile::inDataDirectory(data).path());
  struct Case {
    const char* name;
    const char* user;
    const char* input;
    const char* said;
  };
  // "1234567\r\n" must count as seven characters, not eight. The non-ASCII password is nine
  // characters long, so its length is not the cause. The long name has 64 characters. Both bad
  // names come with a password that is too short, yet the name must be what is reported.
  const Case cases[] = {
      {"no password", "bob", "", "no password"},
      {"empty line", "bob", "\n", "no password"},
      {"not ASCII", "bob", "p\xc3\xa4sswords\n", "ASCII"},
      {"seven characters", "bob", "1234567\n", "at least 8 characters"},
      {"seven and a carriage return", "bob", "1234567\r\n", "at least 8 characters"},
      {"name with a blank", "bo b", "pw\n", "user name"},
      {"name too long", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcd", "pw\n",
       "user name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = userCommand("add", c.user, data, c.input);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
  // One comparison after the loop is enough, as every row ran on the same file.
  EXPECT_EQ(fileText(UserVerifierFile::inDataDirectory(data).path()), before);
}

TEST(UserVerifiersTest, AFileOpenToOthersOrOutOfShapeIsRefusedWhole) {
  const std::string data = zebtest::makeScratchDir("user-file-shape");
  const UserVerifierFile file = UserVerifierFile::inDataDirectory(data);
  // A well-formed verifier, so in the rows that use it only the mode or the name can be the cause.
  const std::string verifier = scram::Verifier::fromSalt("pw", "0123456789abcdef", 4096).text();
  struct Case {
    const char* name;
    std::string text;
    unsigned mode;
    const char* said;
  };
  const Case cases[] = {
      {"readable by others", "alice " + verifier + "\n", 0644, "mode must be 0600"},
      {"no verifier", "alice\n", 0600, "line 1"},
      {"bad verifier", "# users\nalice SCRAM-SHA-256$x\n", 0600, "line 2"},
      {"bad name", "al:ce " + verifier + "\n", 0600, "line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is read. The mode is set for each row because rewriting an existing file keeps the mode
    // of the row before.
    std::ofstream(file.path()) << c.text;
    ::chmod(file.path().c_str(), c.mode);
    std::string error;
    EXPECT_FALSE(file.find("alice", &error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    // The line is not repeated in the reason: it may hold a verifier.
    EXPECT_EQ(error.find("SCRAM"), std::string::npos) << error;
  }
}

}  // namespace sqlfront_user_verifiers_test
