/*
 * Runs TLS sessions through OpenSSL over a non-blocking socket. A factory builds the context for
 * one role, and a stream holds it through a shared pointer for as long as it lives. The stream's
 * constructor ties an SSL object to the descriptor through a BIO of its own kind; it cannot report
 * failure, so handshake comes first and reports a session that was never made. Handshake,
 * readWaiting and writeAll share one loop: call OpenSSL, ask SSL_get_error why it stopped, and let
 * waitFor poll when it wants the socket.
 */
#include "host/sqlfront/tls_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace zebhost::sqlfront {

namespace {

// OpenSSL's queued reasons as one line, the queue emptied.
std::string sslErrors() {
  std::string text;
  // ERR_get_error takes the oldest entry off this thread's queue and gives 0 once it is empty, so
  // the reasons are joined oldest first.
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "no reason given" : text;
}

// The socket BIO writes with write(2), which raises SIGPIPE when the peer has gone; a
// library must not kill its process for that. Writes here go through send(2) with
// MSG_NOSIGNAL; everything else is the socket BIO's.
int sendWithoutSignal(BIO* bio, const char* data, int size) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  const ssize_t n = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  BIO_clear_retry_flags(bio);
  // Without the retry flag SSL_get_error would not report SSL_ERROR_WANT_WRITE, and a merely full
  // send buffer would end the session instead of leading to a wait.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

const BIO_METHOD* socketWithoutSignal() {
  // Built once, on first use, and kept for the life of the process, since every BIO made from it
  // goes on pointing to it.
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
    BIO_meth_set_write(m, sendWithoutSignal);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    // The socket BIO's ctrl also stores and returns the descriptor, which sendWithoutSignal asks
    // for with BIO_get_fd.
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

SSL_CTX* newContext(bool server) {
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Renegotiation would let a peer restart the handshake inside a session.
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // With partial writes SSL_write may return once some of the data is written, which is why
  // writeAll advances by the count it gets. The other mode lets a repeated write pass a different
  // buffer address.
  SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  if (server) {
    // No session is offered for resumption: every connection makes a full handshake with
    // the certificate checked. Its clients never resume, so the tickets (two records after
    // every TLS 1.3 handshake) were work and bytes for nothing, and the second one, held
    // back behind the first until the client's delayed acknowledgement, stalled each logon.
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    // Under TLS 1.3 SSL_OP_NO_TICKET alone still leaves the server sending stateful tickets; a
    // count of zero stops those too.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  }
  return context;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::server(const std::string& certificateFile, const std::string& keyFile,
                                               std::string* error) {
  // The error queue belongs to the thread, so entries left by earlier calls would otherwise show
  // up in this call's message.
  ERR_clear_error();
  SSL_CTX* context = newContext(true);
  if (context == nullptr) {
    *error = "cannot make a TLS context: " + sslErrors();
    return nullptr;
  }
  // The certificate goes in before the key: OpenSSL compares a key with the certificate already
  // loaded, so a mismatch can surface while the key is being read.
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
    *error = "cannot read the certificate " + certificateFile + " (ZEB_TLS_CERT): " + sslErrors();
  } else if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The library's reasons name no key material, only what went wrong.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      *error = "the private key " + keyFile + " does not belong to the certificate " + certificateFile;
    } else {
      *error = "cannot read the private key " + keyFile + " (ZEB_TLS_KEY): " + sslErrors();
    }
  } else if (SSL_CTX_check_private_key(context) != 1) {
    *error = "the private key " + keyFile + " does not belong to the certificate " + certificateFile;
  } else {
    // The TlsContext now owns the context and frees it in its destructor; the failing branches go
    // on to the SSL_CTX_free below instead.
    return std::shared_ptr<TlsContext>(new TlsContext(context, true));
  }
  // The mismatch branch only peeks at the queue, so its entries are still there to be dropped.
  ERR_clear_error();
  SSL_CTX_free(context);
  return nullptr;
}

std::shared_ptr<TlsContext> TlsContext::client(const std::string& caFile, std::string* error) {
  ERR_clear_error();
  SSL_CTX* context = newContext(false);
  if (context == nullptr) {
    *error = "cannot make a TLS context: " + sslErrors();
    return nullptr;
  }
  if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
    *error = "cannot read the certificate authority " + caFile + " (ZEB_TLS_CA): " + sslErrors();
    SSL_CTX_free(context);
    return nullptr;
  }
  // A client's default is to carry on whatever the verification says; SSL_VERIFY_PEER makes the
  // handshake fail on an untrusted chain. The host name differs per connection, so the stream's
  // constructor sets it.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return std::shared_ptr<TlsContext>(new TlsContext(context, false));
}

TlsContext::~TlsContext() {
  SSL_CTX_free(context_);
}

TlsStream::TlsStream(std::shared_ptr<TlsContext> context, int fd, int stopFd, std::string_view peerName)
    : context_(std::move(context)), fd_(fd), stopFd_(stopFd) {
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  ssl_ = SSL_new(context_->native());
  // A null ssl_ records the failure, and handshake turns it into an error text.
  if (ssl_ == nullptr) return;
  BIO* bio = BIO_new(socketWithoutSignal());
  if (bio == nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  // BIO_NOCLOSE leaves the socket open when the BIO is freed, because the descriptor belongs to
  // the caller.
  BIO_set_fd(bio, fd_, BIO_NOCLOSE);
  // One BIO serves both directions; the SSL object takes it over, so SSL_free releases it as well.
  SSL_set_bio(ssl_, bio, bio);
  if (context_->isServer()) {
    SSL_set_accept_state(ssl_);
  } else {
    SSL_set_connect_state(ssl_);
    const std::string name(peerName);
    SSL_set_tlsext_host_name(ssl_, name.c_str());
    // The certificate must name the host: by DNS name, or by address for an address.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // A wildcard must fill a whole label: "*.example.com" can match, "db*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
  }
}

TlsStream::~TlsStream() {
  // SSL_free sends nothing to the peer, so shutdown has to be called before this for an orderly
  // goodbye.
  SSL_free(ssl_);
}

bool TlsStream::waitFor(int sslError, std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The direction comes from OpenSSL's answer and not from the calling method, since a TLS read
  // may need to write and a write may need to read.
  const short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Worked out anew each round, so an interrupted poll does not extend the deadline. Rounding
      // up turns 0.4 ms left into 1; cut down to 0 it would count as expired too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    const int n = ::poll(fds, stopFd_ >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return false;  // the deadline passed
    // The stop is looked at before the socket, so it wins when both are ready; a hang-up or error
    // on the stop descriptor counts as a stop as well.
    if (stopFd_ >= 0 && fds[1].revents != 0) return false;
    // An error or hang-up on the socket also lands here, and the caller's next OpenSSL call then
    // meets it.
    return true;
  }
}

bool TlsStream::handshake(std::string* error, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (ssl_ == nullptr) {
    *error = "cannot start a TLS session";
    return false;
  }
  // SSL_get_error also consults the thread's error queue, so a leftover entry could make a plain
  // wait look like a failure.
  ERR_clear_error();
  for (;;) {
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return true;
    const int why = SSL_get_error(ssl_, rc);
    if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE)) {
      if (waitFor(why, deadline)) continue;
      *error = "the TLS handshake was cut short or took too long";
      return false;
    }
    // When the certificate was the cause, this result holds the exact reason, such as an expired
    // one.
    const long verified = SSL_get_verify_result(ssl_);
    *error = "the TLS handshake failed: " + sslErrors();
    if (verified != X509_V_OK) *error += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
    return false;
  }
}

long TlsStream::read(char* data, std::size_t size) {
  ERR_clear_error();
  const int n = SSL_read(ssl_, data, static_cast<int>(size));
  if (n > 0) return n;
  const int why = SSL_get_error(ssl_, n);
  if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return 0;
  // An orderly close by the peer ends here too; the caller cannot tell it from a failure.
  ERR_clear_error();
  return -1;
}

long TlsStream::readWaiting(char* data, std::size_t size,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    ERR_clear_error();
    // Reading comes before polling because OpenSSL may already hold decrypted bytes that a poll
    // would not show. After a wait only part of a record may have arrived, hence the loop.
    const int n = SSL_read(ssl_, data, static_cast<int>(size));
    if (n > 0) return n;
    const int why = SSL_get_error(ssl_, n);
    if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) && waitFor(why, deadline)) continue;
    ERR_clear_error();
    return -1;
  }
}

bool TlsStream::writeAll(std::string_view bytes, std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (!bytes.empty()) {
    ERR_clear_error();
    // SSL_write takes an int length, so a larger view goes out in pieces of at most 1 GiB.
    const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int why = SSL_get_error(ssl_, n);
    if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) && waitFor(why, deadline)) continue;
    ERR_clear_error();
    // Earlier rounds may already have sent part of the bytes, and the caller is not told how many.
    return false;
  }
  return true;
}

bool TlsStream::pending() const {
  return ssl_ != nullptr && SSL_pending(ssl_) > 0;
}

void TlsStream::shutdown() {
  // A single call sends the closing alert and does not wait for the answer; its result is ignored,
  // so nothing is retried when the socket is full.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace zebhost::sqlfront
