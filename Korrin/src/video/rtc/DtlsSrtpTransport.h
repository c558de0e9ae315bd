#pragma once

#include "locking/Mutex.h"
#include "video/rtc/DtlsCertificate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct srtp_ctx_t_ srtp_ctx_t;

namespace Korrin::Rtc {

// DTLS 1.2 with the use_srtp extension (RFC 5764) over datagrams that the caller carries, and the SRTP
// and SRTCP sessions keyed by it (AES-128 counter mode, HMAC-SHA1 80). The peer's certificate must have
// the fingerprint its session description announced; any other fails the handshake. All operations may
// be called from any thread; the send function is called with the lock held and must not call back.
class DtlsSrtpTransport
{
public:
    enum class Role { Client, Server };
    enum class State { Handshaking, Connected, Failed, Closed };
    using SendFunction = std::function<void(const uint8_t* data, size_t size)>;

    DtlsSrtpTransport(std::shared_ptr<DtlsCertificate> certificate, Role role, std::string remoteFingerprint,
                      SendFunction send);
    ~DtlsSrtpTransport();
    DtlsSrtpTransport(const DtlsSrtpTransport&) = delete;
    DtlsSrtpTransport& operator=(const DtlsSrtpTransport&) = delete;

    // A client sends its first flight; a server waits for it.
    void start();
    // One DTLS datagram from the peer; answers with the next flight when there is one.
    void handleDatagram(const uint8_t* data, size_t size);
    // Resends a lost flight once its timer has run out.
    void handleTimeout();
    void close();

    State state() const;
    std::string error() const;

    // Encrypts in place; false when not connected or refused.
    bool protectRtp(std::vector<uint8_t>& packet);
    bool protectRtcp(std::vector<uint8_t>& packet);
    // Decrypts in place; false for a packet that fails authentication, replays or is malformed.
    bool unprotectRtp(std::vector<uint8_t>& packet);
    bool unprotectRtcp(std::vector<uint8_t>& packet);

    // The first byte of a DTLS record (RFC 7983): 20 to 63.
    static bool isDtls(const uint8_t* data, size_t size);

private:
    void flushLocked() LOCKING_REQUIRES(m_mutex);
    void afterHandshakeStepLocked(int result) LOCKING_REQUIRES(m_mutex);
    void failLocked(std::string error) LOCKING_REQUIRES(m_mutex);
    bool keySrtpLocked() LOCKING_REQUIRES(m_mutex);

    mutable Locking::Mutex m_mutex;
    std::shared_ptr<DtlsCertificate> m_certificate LOCKING_GUARDED_BY(m_mutex);
    Role m_role LOCKING_GUARDED_BY(m_mutex);
    std::string m_remoteFingerprint LOCKING_GUARDED_BY(m_mutex);
    SendFunction m_send LOCKING_GUARDED_BY(m_mutex);
    SSL_CTX* m_context LOCKING_GUARDED_BY(m_mutex) = nullptr;
    SSL* m_ssl LOCKING_GUARDED_BY(m_mutex) = nullptr;
    State m_state LOCKING_GUARDED_BY(m_mutex) = State::Handshaking;
    std::string m_error LOCKING_GUARDED_BY(m_mutex);
    srtp_ctx_t* m_outbound LOCKING_GUARDED_BY(m_mutex) = nullptr;
    srtp_ctx_t* m_inbound LOCKING_GUARDED_BY(m_mutex) = nullptr;
};

} // namespace Korrin::Rtc
