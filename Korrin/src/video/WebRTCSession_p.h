#pragma once

#include "video/MediaSoupRpcClientInterface.h"
#include "video/SdpTranslator.h"
#include "video/WebRTCTransportJson_p.h"
#include "video/rtc/PeerConnection.h"

#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Korrin {

// What the WebRTC producer and consumer share: the state with its callback, the start-once and stop
// flags, one transport on the media service with its peer connection, the requests whose replies run
// the next step, and the connect-transport step. Owner is the public object, which must outlive its
// session; replies and peer-connection callbacks hold it weakly. The mutex guards every field without an
// atomic type, those of the owner's private part included; it is never held while a callback, the RPC
// client or the peer connection is called.
template <typename Owner, typename State>
class WebRTCSession
{
public:
    using Step = std::function<void(const std::shared_ptr<Owner>&, const boost::json::value& reply)>;

    WebRTCSession(const char* name, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
        : m_name(name)
        , rpc(std::move(rpc))
    {
    }

    void setState(State s)
    {
        std::function<void(State)> callback;
        {
            Locking::ScopedLock lock(mutex);
            if (state == s)
                return;
            state = s;
            callback = onStateChanged;
        }
        active = s == State::Connected;
        if (callback)
            callback(s);
    }

    void fail(const std::string& text)
    {
        Ferrow::Trace::error("%s: failure: %s", m_name, text.c_str());
        setState(State::Failed);
    }

    // Runs first at once when the RPC client is connected, else once it connects; only the first call.
    // An owner that no shared pointer holds throws std::bad_weak_ptr, once the state is Connecting.
    void start(Owner& owner, std::function<void(const std::shared_ptr<Owner>&)> first)
    {
        if (started.exchange(true)) {
            Ferrow::Trace::info("%s::start() called more than once; ignoring", m_name);
            return;
        }
        setState(State::Connecting);
        const std::shared_ptr<Owner> self = owner.shared_from_this();
        if (rpc->isConnected()) {
            first(self);
            return;
        }
        rpc->setOnConnected([self, first = std::move(first)] { first(self); });
    }

    // Sends a request whose reply runs next while the owner lives and is not stopped; an error fails the
    // session with the prefix and the error text.
    void request(const std::shared_ptr<Owner>& self, const char* type, boost::json::object data, const char* prefix,
                 Step next)
    {
        if (stopped)
            return;
        std::weak_ptr<Owner> weak = self;
        rpc->request(type, std::move(data),
                     [this, weak, prefix = std::string(prefix), next = std::move(next)](const boost::json::value& result,
                                                                                         const std::string& error) {
                         const auto owner = weak.lock();
                         if (!owner || stopped)
                             return;
                         if (!error.empty()) {
                             fail(prefix + error);
                             return;
                         }
                         next(owner, result);
                     });
    }

    // Keeps the transport id and the remote ICE and DTLS values of a create-transport reply; the id.
    std::string storeTransport(const boost::json::value& reply)
    {
        Locking::ScopedLock lock(mutex);
        transportId = WebRTCTransportJson::getString(reply, "transportId");
        if (const auto* value = WebRTCTransportJson::getField(reply, "iceParameters"))
            iceParameters = *value;
        if (const auto* value = WebRTCTransportJson::getField(reply, "iceCandidates"))
            iceCandidates = *value;
        if (const auto* value = WebRTCTransportJson::getField(reply, "dtlsParameters"))
            dtlsParameters = *value;
        return transportId;
    }

    struct RemoteTransport {
        SdpTranslator::DtlsParameters dtls;
        SdpTranslator::IceParameters ice;
        std::vector<SdpTranslator::IceCandidate> candidates;
    };
    RemoteTransport remoteTransport() const
    {
        Locking::ScopedLock lock(mutex);
        return {WebRTCTransportJson::remoteDtls(dtlsParameters), WebRTCTransportJson::remoteIce(iceParameters),
                WebRTCTransportJson::remoteCandidates(iceCandidates)};
    }

    // The peer connection's local descriptions (the first one connects the transport, later ones only
    // replace the text) and state changes, for a live, unstopped owner.
    void watch(Rtc::PeerConnection& pc, const std::shared_ptr<Owner>& self, Step connected)
    {
        std::weak_ptr<Owner> weak = self;
        pc.onLocalDescription([this, weak, connected = std::move(connected)](const std::string& sdp,
                                                                            Rtc::PeerConnection::DescriptionType) {
            const auto owner = weak.lock();
            if (!owner || stopped)
                return;
            {
                Locking::ScopedLock lock(mutex);
                localSdp = sdp;
            }
            if (!connectStarted.exchange(true))
                connectTransport(owner, connected);
        });
        pc.onStateChange([this, weak](Rtc::PeerConnection::State pcState) {
            const auto owner = weak.lock();
            if (!owner || stopped)
                return;
            switch (pcState) {
            case Rtc::PeerConnection::State::Connected:
                setState(State::Connected);
                break;
            case Rtc::PeerConnection::State::Disconnected:
                setState(State::Disconnected);
                break;
            case Rtc::PeerConnection::State::Failed:
                setState(State::Failed);
                break;
            case Rtc::PeerConnection::State::Closed:
                active = false;
                break;
            default:
                break;
            }
        });
    }

    // Tells the service the fingerprints of the local description, always as the DTLS client.
    void connectTransport(const std::shared_ptr<Owner>& self, Step next)
    {
        std::string sdp;
        std::string id;
        {
            Locking::ScopedLock lock(mutex);
            sdp = localSdp;
            id = transportId;
        }
        const auto dtls = SdpTranslator::extractDtlsFromSdp(sdp);
        if (!dtls.ok()) {
            fail("extractDtlsFromSdp failed: " + dtls.error());
            return;
        }
        request(self, "connect-transport",
                {{"transportId", id}, {"dtlsParameters", WebRTCTransportJson::connectDtlsParameters(dtls.value())}},
                "connect-transport failed: ", std::move(next));
    }

    // Applies a remote description; a failure to apply it fails the session.
    void applyRemoteDescription(Rtc::PeerConnection& pc, const std::string& sdp, Rtc::PeerConnection::DescriptionType type)
    {
        std::string error;
        try {
            pc.setRemoteDescription(sdp, type);
            return;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "setRemoteDescription threw non-std exception";
        }
        fail("setRemoteDescription failed: " + error);
    }

    void stop()
    {
        stopped = true;
        active = false;
        std::shared_ptr<Rtc::PeerConnection> pc;
        std::shared_ptr<Rtc::Track> taken;
        {
            Locking::ScopedLock lock(mutex);
            pc = std::move(peerConnection);
            taken = std::move(track);
        }
        if (pc) {
            try {
                pc->close();
            } catch (const std::exception& e) {
                Ferrow::Trace::error("%s: pc->close threw: %s", m_name, e.what());
            } catch (...) {
                Ferrow::Trace::error("%s: pc->close threw non-std exception", m_name);
            }
        }
        taken.reset();
        pc.reset();
        setState(State::Closed);
    }

    // The destructor's stop(), whose exceptions are logged and go no further.
    void stopQuietly() noexcept
    {
        try {
            stop();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("%s: ~%s swallowing stop() exception: %s", m_name, m_name, e.what());
        } catch (...) {
            Ferrow::Trace::error("%s: ~%s swallowing non-std exception from stop()", m_name, m_name);
        }
    }

    State currentState() const
    {
        Locking::ScopedLock lock(mutex);
        return state;
    }

private:
    const char* const m_name;

public:
    const std::shared_ptr<MediaSoupRpcClientInterface> rpc;
    mutable Locking::Mutex mutex;
    State state LOCKING_GUARDED_BY(mutex) = State::Idle;
    std::function<void(State)> onStateChanged LOCKING_GUARDED_BY(mutex);
    std::atomic<bool> active{false};
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::shared_ptr<Rtc::PeerConnection> peerConnection;
    std::shared_ptr<Rtc::Track> track;
    std::string transportId;
    boost::json::value iceParameters;
    boost::json::value iceCandidates;
    boost::json::value dtlsParameters;
    std::string localSdp;
    std::atomic<bool> connectStarted{false};
};

} // namespace Korrin
