#pragma once
// A certificate authority and server certificates made by the `openssl` command in a
// test's scratch folder, for the TCP tests and the benchmark: one for "localhost" and
// 127.0.0.1, one of those that has expired, one for another host name, and a second CA
// that signed nothing the server shows. Keys are P-256, so making them is quick.

#include <string>

namespace zebtest {

struct TestCertificates {
  std::string ca;  // the CA that signed the server certificates
  std::string otherCa;
  std::string serverCert;
  std::string serverKey;
  std::string expiredCert;
  std::string expiredKey;
  std::string otherHostCert;
  std::string otherHostKey;

  // Makes every file in `folder`; false with the command's output in `error`.
  static bool make(const std::string& folder, TestCertificates* out, std::string* error);
};

}  // namespace zebtest
