/*
 * Runs the openssl command to make two CAs and three server certificates, and fills in their
 * paths. The order matters: the CA's database, serial and configuration files are written first,
 * then the CAs, then the server certificates, which openssl ca signs with test-ca's key through
 * that configuration. The first command that fails ends the work, its text and output becoming the
 * error.
 */
#include "tests/support/test_certificates.h"

#include <filesystem>
#include <fstream>

#include "tests/support/run_command.h"

namespace zebtest {

namespace {

bool run(const std::string& command, std::string* error) {
  auto [status, output] = runCommand(command);
  if (status == 0) return true;
  *error = command + "\n" + output;
  return false;
}

// A self-signed CA certificate and its key.
bool makeCa(const std::string& folder, const std::string& name, std::string* error) {
  // -nodes leaves the key without a passphrase, so no prompt can stop the run.
  return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 -subj /CN=" +
                 name + " -keyout " + folder + "/" + name + ".key -out " + folder + "/" + name + ".crt",
             error);
}

// A server certificate signed by the CA "test-ca", valid from `start` to `end`
// (YYYYMMDDHHMMSSZ), naming `names` as its subject alternative names.
bool makeServer(const std::string& folder, const std::string& name, const std::string& names,
                const std::string& start, const std::string& end, std::string* error) {
  const std::string base = folder + "/" + name;
  // The temporary stream closes at the end of the statement, so the file is complete when openssl
  // reads it.
  std::ofstream(base + ".ext") << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n"
                               << "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  // The alternative names and usages come from the .ext file at signing, not from the request.
  // -batch keeps openssl ca from asking for confirmation.
  return run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name +
                 " -keyout " + base + ".key -out " + base + ".csr",
             error) &&
         run("openssl ca -batch -config " + folder + "/ca.cnf -in " + base + ".csr -out " + base +
                 ".crt -notext -startdate " + start + " -enddate " + end + " -extfile " + base + ".ext",
             error);
}

}  // namespace

bool TestCertificates::make(const std::string& folder, TestCertificates* out, std::string* error) {
  std::filesystem::create_directories(folder + "/issued");
  // openssl ca needs the database file to exist, even empty; opening it also clears what an
  // earlier run left.
  std::ofstream(folder + "/index.txt").flush();
  // The serial is hexadecimal and openssl ca raises it at each signing: 1000, 1001 and 1002 for
  // the three certificates.
  std::ofstream(folder + "/serial") << "1000\n";
  // `openssl ca` signs with explicit dates, which is how a certificate can be expired.
  std::ofstream(folder + "/ca.cnf") << "[ca]\ndefault_ca=test\n[test]\n"
                                    << "database=" << folder << "/index.txt\n"
                                    << "new_certs_dir=" << folder << "/issued\n"
                                    << "serial=" << folder << "/serial\n"
                                    << "certificate=" << folder << "/test-ca.crt\n"
                                    << "private_key=" << folder << "/test-ca.key\n"
                                    << "default_md=sha256\npolicy=any\nunique_subject=no\n"
                                    << "[any]\ncommonName=supplied\n";
  if (!makeCa(folder, "test-ca", error) || !makeCa(folder, "other-ca", error)) return false;
  const std::string local = "DNS:localhost,IP:127.0.0.1";
  // The last two are each wrong in one way: "expired" has the right names but an end date in the
  // past, "elsewhere" is in date but names another host.
  if (!makeServer(folder, "server", local, "20200101000000Z", "20991231000000Z", error) ||
      !makeServer(folder, "expired", local, "20200101000000Z", "20210101000000Z", error) ||
      !makeServer(folder, "elsewhere", "DNS:elsewhere.invalid", "20200101000000Z", "20991231000000Z", error))
    return false;
  // Set only once everything is made, so a failure leaves out untouched.
  out->ca = folder + "/test-ca.crt";
  out->otherCa = folder + "/other-ca.crt";
  out->serverCert = folder + "/server.crt";
  out->serverKey = folder + "/server.key";
  out->expiredCert = folder + "/expired.crt";
  out->expiredKey = folder + "/expired.key";
  out->otherHostCert = folder + "/elsewhere.crt";
  out->otherHostKey = folder + "/elsewhere.key";
  return true;
}

}  // namespace zebtest
