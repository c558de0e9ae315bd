/*
 * Runs a DTLS handshake through two memory BIOs and turns its result into a pair of SRTP sessions.
 * Incoming datagrams are written to the read BIO, OpenSSL is stepped, and whatever it left in the
 * write BIO goes out through the send function. When the handshake completes, the peer's
 * fingerprint is checked and the keys are exported before the state becomes Connected; until then
 * the protect and unprotect calls refuse packets. One mutex covers the state, the SSL object and
 * both sessions.
 */
#include "video/rtc/DtlsSrtpTransport.h"

#include "locking/ScopedLock.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Korrin::Rtc {

namespace {

constexpr size_t KeyLength = 16;
constexpr size_t SaltLength = 14;
constexpr int LinkMtu = 1200;

void initSrtpOnce()
{
    // A static local is initialised once even with concurrent callers; if the lambda throws, the
    // next call tries again.
    static const bool initialised = [] {
        if (srtp_init() != srtp_err_status_ok)
            throw std::runtime_error("SRTP: the library failed to start");
        return true;
    }();
    (void)initialised;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string openSslError()
{
    // Takes the oldest queued error, then empties the queue so that the rest cannot be blamed on a
    // later call.
    const unsigned long code = ERR_get_error();
    if (!code)
        return "handshake failed";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    ERR_clear_error();
    return buffer;
}

// The fingerprint is checked once the handshake is done, against the session description.
int acceptAnyCertificate(int, X509_STORE_CTX*)
{
    return 1;
}

// Builds a session for one direction. libsrtp expects the master key followed directly by the
// salt, 16 + 14 = 30 bytes, whereas the DTLS export keeps them apart.
srtp_ctx_t* createSession(const uint8_t* key, const uint8_t* salt, srtp_ssrc_type_t direction)
{
    uint8_t material[KeyLength + SaltLength];
    std::memcpy(material, key, KeyLength);
    std::memcpy(material + KeyLength, salt, SaltLength);
    srtp_policy_t policy;
    // Zeroing also leaves the policy's next pointer null, which ends the policy list.
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction;
    policy.key = material;
    policy.window_size = 1024;
    // Lets a packet with an already used sequence number be protected again, as a retransmission
    // needs.
    policy.allow_repeat_tx = 1;
    srtp_ctx_t* session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok)
        return nullptr;
    return session;
}

} // namespace

DtlsSrtpTransport::DtlsSrtpTransport(std::shared_ptr<DtlsCertificate> certificate, Role role,
                                     std::string remoteFingerprint, SendFunction send)
    : m_certificate(std::move(certificate))
    , m_role(role)
    , m_remoteFingerprint(upper(std::move(remoteFingerprint)))
    , m_send(std::move(send))
{
    initSrtpOnce();
    m_context = SSL_CTX_new(DTLS_method());
    if (!m_context)
        throw std::runtime_error("DTLS: no context");
    SSL_CTX_set_min_proto_version(m_context, DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_context, DTLS1_2_VERSION);
    SSL_CTX_use_certificate(m_context, m_certificate->certificate());
    SSL_CTX_use_PrivateKey(m_context, m_certificate->key());
    // These flags make a server request a certificate too, and a peer that presents none fails the
    // handshake.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAnyCertificate);
    // 0 means success for this call.
    if (SSL_CTX_set_tlsext_use_srtp(m_context, "SRTP_AES128_CM_SHA1_80") != 0)
        throw std::runtime_error("DTLS: use_srtp refused");
    // A memory BIO has no path MTU to query, so the fixed link MTU set below decides how handshake
    // messages are fragmented.
    SSL_CTX_set_options(m_context, SSL_OP_NO_QUERY_MTU);
    m_ssl = SSL_new(m_context);
    // The first BIO is read from, the second written to. The SSL object takes ownership of both,
    // and SSL_free releases them.
    SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    DTLS_set_link_mtu(m_ssl, LinkMtu);
    if (m_role == Role::Client)
        SSL_set_connect_state(m_ssl);
    else
        SSL_set_accept_state(m_ssl);
}

DtlsSrtpTransport::~DtlsSrtpTransport()
{
    if (m_outbound)
        srtp_dealloc(m_outbound);
    if (m_inbound)
        srtp_dealloc(m_inbound);
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
}

bool DtlsSrtpTransport::isDtls(const uint8_t* data, size_t size)
{
    // 13 bytes is the length of a DTLS record header: type 1, version 2, epoch 2, sequence number
    // 6 and length 2.
    return size >= 13 && data[0] >= 20 && data[0] <= 63;
}

void DtlsSrtpTransport::start()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_role == Role::Client && m_state == State::Handshaking)
        afterHandshakeStepLocked(SSL_do_handshake(m_ssl));
}

void DtlsSrtpTransport::handleDatagram(const uint8_t* data, size_t size)
{
    Locking::ScopedLock lock(m_mutex);
    if (m_state == State::Failed || m_state == State::Closed)
        return;
    // OpenSSL sees the datagram only through this BIO, so the write must precede the handshake
    // step or read.
    BIO_write(SSL_get_rbio(m_ssl), data, int(size));
    if (m_state == State::Handshaking) {
        afterHandshakeStepLocked(SSL_do_handshake(m_ssl));
        return;
    }
    // After the handshake only alerts and repeated flights of the peer arrive; no application data.
    uint8_t discard[2048];
    // Reading is what makes OpenSSL process the records; the loop ends once nothing more can be
    // delivered.
    while (SSL_read(m_ssl, discard, sizeof discard) > 0) {
    }
    if (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN)
        m_state = State::Closed;
    // The last read normally fails for lack of data. SSL_get_error consults the thread's error
    // queue, so leftovers could distort a later result.
    ERR_clear_error();
    flushLocked();
}

void DtlsSrtpTransport::handleTimeout()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_state != State::Handshaking)
        return;
    // Returns 0 while the timer is still running, so early calls do no harm. The memory BIOs have
    // no timer of their own, so the caller must keep calling this during the handshake.
    if (DTLSv1_handle_timeout(m_ssl) < 0) {
        failLocked("DTLS handshake timed out");
        return;
    }
    flushLocked();
}

void DtlsSrtpTransport::close()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_state == State::Connected) {
        SSL_shutdown(m_ssl);
        flushLocked();
    }
    // A failed transport stays Failed, which keeps its state consistent with the stored error.
    if (m_state != State::Failed)
        m_state = State::Closed;
}

DtlsSrtpTransport::State DtlsSrtpTransport::state() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_state;
}

std::string DtlsSrtpTransport::error() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_error;
}

void DtlsSrtpTransport::flushLocked()
{
    BIO* out = SSL_get_wbio(m_ssl);
    char* data = nullptr;
    const long pending = BIO_get_mem_data(out, &data);
    // The pointer refers to the BIO's own buffer, so the bytes must be sent before the reset
    // below.
    if (pending > 0 && m_send)
        m_send(reinterpret_cast<const uint8_t*>(data), size_t(pending));
    (void)BIO_reset(out);
}

void DtlsSrtpTransport::afterHandshakeStepLocked(int result)
{
    // Sent before the result is judged, so that the final flight, or the alert of a failed
    // handshake, still leaves.
    flushLocked();
    if (result == 1) {
        X509* peer = SSL_get1_peer_certificate(m_ssl);
        const std::string fingerprint = DtlsCertificate::fingerprintOf(peer);
        X509_free(peer);
        // The empty test matters by itself: without it, a missing digest would equal an empty
        // announced fingerprint.
        if (fingerprint.empty() || fingerprint != m_remoteFingerprint) {
            failLocked("DTLS: the peer's certificate does not match its fingerprint");
            return;
        }
        if (!keySrtpLocked())
            return;
        m_state = State::Connected;
        return;
    }
    const int code = SSL_get_error(m_ssl, result);
    // The handshake merely awaits the next datagram; the state stays Handshaking.
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        return;
    failLocked("DTLS: " + openSslError());
}

bool DtlsSrtpTransport::keySrtpLocked()
{
    if (!SSL_get_selected_srtp_profile(m_ssl)) {
        failLocked("DTLS: the peer agreed no SRTP profile");
        return false;
    }
    // The 60 bytes hold client key 0–15, server key 16–31, client salt 32–45 and server salt
    // 46–59.
    uint8_t material[2 * (KeyLength + SaltLength)];
    static const char Label[] = "EXTRACTOR-dtls_srtp";
    if (SSL_export_keying_material(m_ssl, material, sizeof material, Label, sizeof Label - 1, nullptr, 0, 0) != 1) {
        failLocked("DTLS: no SRTP keying material");
        return false;
    }
    const uint8_t* clientKey = material;
    const uint8_t* serverKey = material + KeyLength;
    const uint8_t* clientSalt = material + 2 * KeyLength;
    const uint8_t* serverSalt = clientSalt + SaltLength;
    const bool client = m_role == Role::Client;
    // Each side encrypts with its own role's key and salt and decrypts with the other's. A client
    // therefore sends with the client pair, and the server uses that same pair for its inbound
    // session.
    m_outbound = createSession(client ? clientKey : serverKey, client ? clientSalt : serverSalt, ssrc_any_outbound);
    m_inbound = createSession(client ? serverKey : clientKey, client ? serverSalt : clientSalt, ssrc_any_inbound);
    if (!m_outbound || !m_inbound) {
        failLocked("SRTP: the sessions could not be made");
        return false;
    }
    return true;
}

void DtlsSrtpTransport::failLocked(std::string error)
{
    m_state = State::Failed;
    m_error = std::move(error);
    ERR_clear_error();
}

bool DtlsSrtpTransport::protectRtp(std::vector<uint8_t>& packet)
{
    Locking::ScopedLock lock(m_mutex);
    if (m_state != State::Connected || packet.size() < 12)
        return false;
    int length = int(packet.size());
    // libsrtp appends the authentication tag in place, so the buffer must grow first. It is then
    // cut to the length reported back: 100 bytes become 110 with the 10-byte tag.
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    if (srtp_protect(m_outbound, packet.data(), &length) != srtp_err_status_ok)
        return false;
    packet.resize(size_t(length));
    return true;
}

bool DtlsSrtpTransport::protectRtcp(std::vector<uint8_t>& packet)
{
    Locking::ScopedLock lock(m_mutex);
    // 8 bytes cover the RTCP header and sender SSRC, which stay unencrypted.
    if (m_state != State::Connected || packet.size() < 8)
        return false;
    int length = int(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4 /* the SRTCP index */);
    if (srtp_protect_rtcp(m_outbound, packet.data(), &length) != srtp_err_status_ok)
        return false;
    packet.resize(size_t(length));
    return true;
}

bool DtlsSrtpTransport::unprotectRtp(std::vector<uint8_t>& packet)
{
    Locking::ScopedLock lock(m_mutex);
    if (m_state != State::Connected || packet.size() < 12)
        return false;
    int length = int(packet.size());
    if (srtp_unprotect(m_inbound, packet.data(), &length) != srtp_err_status_ok)
        return false;
    // The reported length excludes the tag, so 110 received bytes shrink back to 100.
    packet.resize(size_t(length));
    return true;
}

bool DtlsSrtpTransport::unprotectRtcp(std::vector<uint8_t>& packet)
{
    Locking::ScopedLock lock(m_mutex);
    if (m_state != State::Connected || packet.size() < 8)
        return false;
    int length = int(packet.size());
    if (srtp_unprotect_rtcp(m_inbound, packet.data(), &length) != srtp_err_status_ok)
        return false;
    // Drops both the tag and the 4-byte index: 114 bytes become 100.
    packet.resize(size_t(length));
    return true;
}

} // namespace Korrin::Rtc
