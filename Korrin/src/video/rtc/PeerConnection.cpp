/*
 * Runs one video connection on a network thread of its own: libnice finds the path, DTLS keys it,
 * and the tracks receive the decrypted packets. Local descriptions wait until candidate gathering
 * is done and then carry the local candidates all at once. A remote description creates the DTLS
 * transport, and its handshake starts when ICE first connects. From then on datagrams are sorted
 * into DTLS, RTCP and RTP, while ICE and DTLS events together set the connection's state. Public
 * calls may come from other threads, so they hand the agent's setup to the network thread and
 * share the rest under a mutex.
 */
#include "video/rtc/PeerConnection.h"

#include "video/SdpTranslator.h"
#include "video/rtc/DtlsSrtpTransport.h"
#include "video/rtc/RtpHeader.h"
#include "video/rtc/SessionDescription.h"
#include "video/rtc/TrackTransport.h"

#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

// GLib's headers use "signals" as a name, which Qt's keywords define away.
#undef signals
#include <agent.h>
#include <netdb.h>
#include <sys/socket.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace Korrin::Rtc {

namespace {

constexpr guint Component = 1;
constexpr guint DtlsTimerMs = 20;
// A key frame arrives as a burst of a hundred packets or more, faster than the network thread may read
// them; a socket's default receive buffer holds fewer, and the kernel drops what overflows it.
constexpr gint ReceiveBufferBytes = 4 * 1024 * 1024;

struct StunServer {
    std::string address;
    unsigned port = 3478;
};

// "stun:host[:port]"; a host that does not resolve leaves the agent without a STUN server.
std::optional<StunServer> parseIceServer(const std::string& url)
{
    // For "stun:host:5000" the scheme is "stun", the host "host" and the port "5000"; without a
    // second colon the port stays 3478.
    const size_t colon = url.find(':');
    const std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    if (scheme != "stun")
        throw std::invalid_argument("unsupported ICE server URL \"" + url + "\"");
    std::string host = url.substr(colon + 1);
    std::string port = "3478";
    const size_t portColon = host.rfind(':');
    if (portColon != std::string::npos && host.find(']') == std::string::npos) {
        port = host.substr(portColon + 1);
        host = host.substr(0, portColon);
    }
    // Only digits reach stoul, which would otherwise accept a sign or leading blanks and stop at
    // the first other character.
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535)
        throw std::invalid_argument("malformed ICE server URL \"" + url + "\"");
    addrinfo hints{};
    // The lookup is limited to IPv4 and blocks the caller, which is the connection's constructor.
    // The result is turned into a numeric address, the form the agent's stun-server property
    // takes.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        Ferrow::Trace::warning("PeerConnection # the STUN server %s does not resolve; gathering without it",
                               host.c_str());
        return std::nullopt;
    }
    char address[NI_MAXHOST];
    getnameinfo(found->ai_addr, found->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);
    return StunServer{address, unsigned(std::stoul(port))};
}

// Asks for a receive buffer that holds a key frame's burst on every socket of the component; the system
// may grant less.
void enlargeReceiveBuffers(NiceAgent* agent, guint stream)
{
    GPtrArray* sockets = nice_agent_get_sockets(agent, stream, Component);
    if (!sockets)
        return;
    for (guint i = 0; i < sockets->len; ++i) {
        GError* error = nullptr;
        if (!g_socket_set_option(static_cast<GSocket*>(g_ptr_array_index(sockets, i)), SOL_SOCKET, SO_RCVBUF,
                                 ReceiveBufferBytes, &error)) {
            Ferrow::Trace::warning("PeerConnection # the receive buffer stays small: %s", error->message);
            g_error_free(error);
        }
    }
    g_ptr_array_unref(sockets);
}

std::string randomSessionId()
{
    // Dropping two bits keeps the number below 2^62, so it fits a signed 64-bit integer on the
    // reading side.
    std::mt19937_64 generator(std::random_device{}());
    return std::to_string(generator() >> 2);
}

// The video section a receiving peer answers with: the offer's codecs, receive only.
VideoDescription receivingDescription(const std::string& offer, const std::string& mid)
{
    VideoDescription description(mid, VideoDescription::Direction::RecvOnly);
    // An offer that cannot be read is thrown as invalid_argument before setRemoteDescription has
    // changed any state of the connection.
    const auto rtp = SdpTranslator::offerToRtpParameters(offer);
    if (!rtp.ok())
        throw std::invalid_argument("remote offer: " + rtp.error());
    for (const SdpTranslator::Codec& codec : rtp.value().codecs) {
        VideoDescription::Codec answered;
        answered.payloadType = codec.payloadType;
        // "video/H264" becomes "H264"; a type without that prefix stays as it is.
        answered.name = codec.mimeType.rfind("video/", 0) == 0 ? codec.mimeType.substr(6) : codec.mimeType;
        answered.clockRate = codec.clockRate;
        // Parameters are joined into one format string, such as
        // "packetization-mode=1;profile-level-id=42e01f"; one without a value stands as its bare
        // name.
        for (const SdpTranslator::CodecParameter& parameter : codec.parameters) {
            if (!answered.format.empty())
                answered.format += ";";
            answered.format += parameter.value.empty() ? parameter.name : parameter.name + "=" + parameter.value;
        }
        for (const SdpTranslator::RtcpFeedback& feedback : codec.rtcpFeedback)
            answered.feedback.push_back(feedback.parameter.empty() ? feedback.type
                                                                   : feedback.type + " " + feedback.parameter);
        description.addCodec(std::move(answered));
    }
    return description;
}

} // namespace

// Held by the public object and, while it runs, by the network thread, so the raw this pointers in
// signal handlers, timers and queued functions stay valid for as long as the loop can call them.
// User callbacks are copied under m_mutex and called after it is released, so that a callback may
// read the state or the local description without blocking on it.
class PeerConnection::Impl : public TrackTransport, public std::enable_shared_from_this<Impl>
{
public:
    explicit Impl(Configuration configuration);
    ~Impl() override;

    void run(std::shared_ptr<Impl> self);
    void close();
    std::shared_ptr<Track> addTrack(VideoDescription description);
    void setLocalDescription(DescriptionType type);
    void setRemoteDescription(const std::string& sdp, DescriptionType type);

    bool sendRtp(std::vector<uint8_t> packet) override;
    bool sendRtcp(std::vector<uint8_t> packet) override;
    bool isOpen() const override;

    // Runs a function on the network thread: libnice raises its signals inside the calls that cause them,
    // so every agent call is made there, with no lock held.
    void invoke(std::function<void()> function);
    // False when the state was already that one or the connection is closed.
    bool setState(State state);
    void sendDatagram(const uint8_t* data, size_t size);
    void startGatheringLocked() LOCKING_REQUIRES(m_mutex);
    void applyRemote(SessionDescription remote, bool answerWanted);
    void emitLocalDescription();
    std::string buildLocalDescription(DescriptionType type);
    void onComponentState(guint state);
    void onDatagram(const uint8_t* data, size_t size);
    void checkDtls();
    void startDtlsTimer();
    // No more media comes: each track gives out the frames it still holds.
    void closeTracks();

    static void gatheringDoneThunk(NiceAgent*, guint, gpointer self);
    static void componentStateThunk(NiceAgent*, guint, guint, guint state, gpointer self);
    static void receiveThunk(NiceAgent*, guint, guint, guint length, gchar* data, gpointer self);

    const Configuration m_configuration;
    // One certificate serves both the DTLS transport and the fingerprint written into the local
    // description, by which the peer checks it.
    const std::shared_ptr<DtlsCertificate> m_certificate = DtlsCertificate::generate();
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;

    // Guards the agent pointer against its release at the end of the network thread.
    Locking::Mutex m_agentMutex;
    // Cleared by the network thread alone, which may therefore use it there without the lock;
    // sendDatagram, open to other threads, takes it.
    NiceAgent* m_agent = nullptr;
    guint m_stream = 0;

    mutable Locking::Mutex m_mutex;
    State m_state LOCKING_GUARDED_BY(m_mutex) = State::New;
    bool m_closing LOCKING_GUARDED_BY(m_mutex) = false; // close() has begun; only the first call goes on
    bool m_closed LOCKING_GUARDED_BY(m_mutex) = false;
    bool m_gatheringStarted LOCKING_GUARDED_BY(m_mutex) = false;
    bool m_gatheringDone LOCKING_GUARDED_BY(m_mutex) = false;
    // Set when the handshake is begun, since ICE reports both connected and ready and may report
    // them again after a disconnection.
    bool m_dtlsStarted LOCKING_GUARDED_BY(m_mutex) = false;
    // The description asked for and not yet given out; it is taken out under the lock, so a
    // request is not answered twice.
    std::optional<DescriptionType> m_pendingLocal LOCKING_GUARDED_BY(m_mutex);
    // Client until a remote description decides it; an offer writes "actpass" whatever this holds.
    DtlsSrtpTransport::Role m_role LOCKING_GUARDED_BY(m_mutex) = DtlsSrtpTransport::Role::Client;
    std::shared_ptr<DtlsSrtpTransport> m_dtls LOCKING_GUARDED_BY(m_mutex);
    std::vector<std::shared_ptr<Track>> m_tracks LOCKING_GUARDED_BY(m_mutex);
    std::string m_localSdp LOCKING_GUARDED_BY(m_mutex);
    const std::string m_sessionId = randomSessionId();
    std::function<void(const std::string&, DescriptionType)> m_onLocalDescription LOCKING_GUARDED_BY(m_mutex);
    std::function<void(State)> m_onStateChange LOCKING_GUARDED_BY(m_mutex);
    std::function<void(std::shared_ptr<Track>)> m_onTrack LOCKING_GUARDED_BY(m_mutex);
};

PeerConnection::Impl::Impl(Configuration configuration)
    : m_configuration(std::move(configuration))
{
    // Only the first server is used. Its URL is read before any GLib object is made, so a
    // malformed one leaves nothing to release.
    std::optional<StunServer> stun;
    if (!m_configuration.iceServers.empty())
        stun = parseIceServer(m_configuration.iceServers.front());
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_agent = nice_agent_new(m_context, NICE_COMPATIBILITY_RFC5245);
    // Candidates are UDP only, with no UPnP mapping. The agent starts as controlling whichever
    // side made the offer; ICE settles a clash of roles by its tie-breaker.
    g_object_set(m_agent, "controlling-mode", TRUE, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
    if (stun)
        g_object_set(m_agent, "stun-server", stun->address.c_str(), "stun-server-port", stun->port, nullptr);
    // An address added here replaces the agent's own search of the interfaces, so candidates are
    // gathered on it alone.
    if (!m_configuration.bindAddress.empty()) {
        NiceAddress address;
        nice_address_init(&address);
        if (!nice_address_set_from_string(&address, m_configuration.bindAddress.c_str()))
            throw std::invalid_argument("bind address \"" + m_configuration.bindAddress + "\" is no IP address");
        nice_agent_add_local_address(m_agent, &address);
    }
    // One component carries RTP, RTCP and DTLS together; onDatagram tells them apart.
    m_stream = nice_agent_add_stream(m_agent, 1);
    nice_agent_set_stream_name(m_agent, m_stream, "video");
    g_signal_connect(m_agent, "candidate-gathering-done", G_CALLBACK(gatheringDoneThunk), this);
    g_signal_connect(m_agent, "component-state-changed", G_CALLBACK(componentStateThunk), this);
    // Datagrams are delivered by the loop of m_context, so none arrives before run() has started
    // it.
    nice_agent_attach_recv(m_agent, m_stream, Component, m_context, receiveThunk, this);
}

PeerConnection::Impl::~Impl()
{
    // The network thread clears the pointer when it ends, so an agent is left here only if that
    // thread never ran.
    if (m_agent)
        g_object_unref(m_agent);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void PeerConnection::Impl::run(std::shared_ptr<Impl> self)
{
    // The thread owns a reference of its own until its end, so the object outlives its loop even
    // when the public object goes first.
    m_thread = std::thread([this, self = std::move(self)]() mutable {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        {
            // Receiving and signals are cut off before the agent is let go. The lock makes
            // sendDatagram see either a live agent or null, never one being released.
            Locking::ScopedLock lock(m_agentMutex);
            nice_agent_attach_recv(m_agent, m_stream, Component, m_context, nullptr, nullptr);
            g_signal_handlers_disconnect_by_data(m_agent, this);
            g_object_unref(m_agent);
            m_agent = nullptr;
        }
        // Functions still queued for the agent are dropped with the context.
        g_main_context_pop_thread_default(m_context);
        // Last, because this may be the final reference: the destructor then runs here and
        // releases the context used above.
        self.reset();
    });
}

void PeerConnection::Impl::close()
{
    std::shared_ptr<DtlsSrtpTransport> dtls;
    {
        Locking::ScopedLock lock(m_mutex);
        // The flag is tested and set under one lock, so of several callers one does the work and
        // the others return at once, without waiting for the thread to end.
        if (m_closing)
            return;
        m_closing = true;
        dtls = m_dtls;
    }
    if (dtls)
        dtls->close();
    closeTracks();
    // This comes before m_closed is set, because setState does nothing afterwards and the Closed
    // state would not be reported.
    setState(State::Closed);
    {
        Locking::ScopedLock lock(m_mutex);
        m_closed = true;
    }
    // Quitting through the context queues the request, so it holds even if the thread has not
    // entered the loop yet; a direct quit before that would be lost.
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, m_loop);
    // From the network thread itself the thread ends on its own, after this callback returns.
    if (!m_thread.joinable())
        return;
    // A thread cannot join itself, and a std::thread destroyed while joinable ends the program, so
    // it is detached here.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void PeerConnection::Impl::invoke(std::function<void()> function)
{
    // On the network thread the function runs inside this call; from other threads it is queued.
    // The heap copy is deleted after the run, or with the context if it never runs.
    g_main_context_invoke_full(
        m_context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(function)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::shared_ptr<Track> PeerConnection::Impl::addTrack(VideoDescription description)
{
    // The track refers to the connection weakly, since m_tracks holds the track and two strong
    // references would keep both alive.
    auto track = std::make_shared<Track>(std::move(description), std::weak_ptr<TrackTransport>(shared_from_this()));
    Locking::ScopedLock lock(m_mutex);
    m_tracks.push_back(track);
    return track;
}

void PeerConnection::Impl::startGatheringLocked()
{
    if (m_gatheringStarted)
        return;
    // Set under the caller's lock, so local and remote descriptions together start gathering once.
    m_gatheringStarted = true;
    invoke([this] {
        // The buffers are enlarged after this call, since the sockets exist only once gathering
        // has started.
        if (!nice_agent_gather_candidates(m_agent, m_stream))
            Ferrow::Trace::warning("PeerConnection # no local address to gather candidates on");
        else
            enlargeReceiveBuffers(m_agent, m_stream);
    });
}

void PeerConnection::Impl::setLocalDescription(DescriptionType type)
{
    Locking::ScopedLock lock(m_mutex);
    if (m_closed)
        return;
    // If gathering is not done yet, gatheringDoneThunk gives the description out. The request and
    // the done flag are both handled under m_mutex, so whichever comes second sees the other.
    m_pendingLocal = type;
    if (m_gatheringDone)
        invoke([this] { emitLocalDescription(); });
    else
        startGatheringLocked();
}

void PeerConnection::Impl::setRemoteDescription(const std::string& sdp, DescriptionType type)
{
    // Parsing and the making of the track come first, since both can throw and nothing has been
    // stored yet.
    auto read = SessionDescription::read(sdp);
    if (auto* error = std::get_if<std::string>(&read))
        throw std::invalid_argument(*error);
    const SessionDescription& remote = std::get<SessionDescription>(read);
    std::shared_ptr<Track> remoteTrack;
    // An offer brings a track of its own, with the media id "0" if it names none; an answer
    // creates none.
    if (type == DescriptionType::Offer)
        remoteTrack = std::make_shared<Track>(receivingDescription(sdp, remote.videoMid.empty() ? "0" : remote.videoMid),
                                              std::weak_ptr<TrackTransport>(shared_from_this()));
    std::function<void(std::shared_ptr<Track>)> onTrack;
    {
        Locking::ScopedLock lock(m_mutex);
        if (m_closed)
            return;
        // The DTLS transport is bound to the first remote fingerprint, so a second description is
        // refused.
        if (m_dtls)
            throw std::invalid_argument("a remote description was applied already");
        // The side that the peer leaves open takes the DTLS client's part.
        m_role = remote.setup == "active" ? DtlsSrtpTransport::Role::Server : DtlsSrtpTransport::Role::Client;
        // The transport is a member, so a strong reference in its send function would form a
        // cycle.
        std::weak_ptr<Impl> weak = shared_from_this();
        m_dtls = std::make_shared<DtlsSrtpTransport>(m_certificate, m_role, remote.fingerprint,
                                                     [weak](const uint8_t* data, size_t size) {
                                                         if (auto self = weak.lock())
                                                             self->sendDatagram(data, size);
                                                     });
        if (remoteTrack) {
            m_tracks.push_back(remoteTrack);
            onTrack = m_onTrack;
            // An offer asks for its answer by itself, with no call of setLocalDescription.
            m_pendingLocal = DescriptionType::Answer;
        }
        startGatheringLocked();
        invoke([this, remote, answerWanted = bool(remoteTrack)] { applyRemote(remote, answerWanted); });
    }
    // The callback runs on the caller's thread, before this method returns.
    if (remoteTrack && onTrack)
        onTrack(remoteTrack);
}

void PeerConnection::Impl::applyRemote(SessionDescription remote, bool answerWanted)
{
    // The credentials come first, because the connectivity checks on the candidates set below use
    // them.
    nice_agent_set_remote_credentials(m_agent, m_stream, remote.iceUfrag.c_str(), remote.icePwd.c_str());
    GSList* candidates = nullptr;
    for (const std::string& line : remote.candidates) {
        // The parser expects the line with its "a=" prefix. Candidates for other components, such
        // as a separate RTCP one, are freed, since everything runs over one component.
        const std::string attribute = "a=" + line;
        NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(m_agent, m_stream, attribute.c_str());
        if (candidate && candidate->component_id == Component)
            candidates = g_slist_append(candidates, candidate);
        else if (candidate)
            nice_candidate_free(candidate);
    }
    if (candidates)
        nice_agent_set_remote_candidates(m_agent, m_stream, Component, candidates);
    // The agent takes copies, so the list and its entries are freed here.
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    // With gathering still running, its end gives out the answer; if it ended earlier, the answer
    // has to go out from here. Should both try, the second finds no pending type.
    bool gathered;
    {
        Locking::ScopedLock lock(m_mutex);
        gathered = m_gatheringDone;
    }
    if (answerWanted && gathered)
        emitLocalDescription();
}

void PeerConnection::Impl::sendDatagram(const uint8_t* data, size_t size)
{
    Locking::ScopedLock lock(m_agentMutex);
    // After the network thread has let the agent go, datagrams are dropped silently.
    if (m_agent)
        nice_agent_send(m_agent, m_stream, Component, guint(size), reinterpret_cast<const gchar*>(data));
}

bool PeerConnection::Impl::sendRtp(std::vector<uint8_t> packet)
{
    std::shared_ptr<DtlsSrtpTransport> dtls;
    {
        Locking::ScopedLock lock(m_mutex);
        dtls = m_dtls;
    }
    // The packet is encrypted in place. True means that it was handed on for sending, not that it
    // arrived.
    if (!dtls || !dtls->protectRtp(packet))
        return false;
    sendDatagram(packet.data(), packet.size());
    return true;
}

bool PeerConnection::Impl::sendRtcp(std::vector<uint8_t> packet)
{
    std::shared_ptr<DtlsSrtpTransport> dtls;
    {
        Locking::ScopedLock lock(m_mutex);
        dtls = m_dtls;
    }
    if (!dtls || !dtls->protectRtcp(packet))
        return false;
    sendDatagram(packet.data(), packet.size());
    return true;
}

bool PeerConnection::Impl::isOpen() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_state == State::Connected && !m_closed;
}

bool PeerConnection::Impl::setState(State state)
{
    std::function<void(State)> callback;
    {
        Locking::ScopedLock lock(m_mutex);
        // Comparing and setting under one lock gives the callback one call per change. Nothing
        // changes the state after m_closed is set.
        if (m_closed || m_state == state)
            return false;
        m_state = state;
        callback = m_onStateChange;
    }
    if (callback)
        callback(state);
    return true;
}

std::string PeerConnection::Impl::buildLocalDescription(DescriptionType type)
{
    std::string transport;
    {
        gchar* ufrag = nullptr;
        gchar* pwd = nullptr;
        nice_agent_get_local_credentials(m_agent, m_stream, &ufrag, &pwd);
        transport += std::string("a=ice-ufrag:") + (ufrag ? ufrag : "") + "\r\n";
        transport += std::string("a=ice-pwd:") + (pwd ? pwd : "") + "\r\n";
        g_free(ufrag);
        g_free(pwd);
        transport += "a=fingerprint:sha-256 " + m_certificate->fingerprint() + "\r\n";
        bool client;
        {
            Locking::ScopedLock lock(m_mutex); // the role is set under it when the remote description comes
            client = m_role == DtlsSrtpTransport::Role::Client;
        }
        // An offer leaves the choice to the peer with "actpass". An answer must name the part that
        // m_role gave the DTLS transport, or both sides would wait or both would start.
        transport += std::string("a=setup:") +
                     (type == DescriptionType::Offer ? "actpass" : client ? "active" : "passive") + "\r\n";
        GSList* candidates = nice_agent_get_local_candidates(m_agent, m_stream, Component);
        for (GSList* item = candidates; item; item = item->next) {
            gchar* line = nice_agent_generate_local_candidate_sdp(m_agent, static_cast<NiceCandidate*>(item->data));
            if (line) {
                const std::string text(line);
                transport += (text.rfind("a=", 0) == 0 ? text : "a=" + text) + "\r\n";
                g_free(line);
            }
        }
        g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
        // Holds because descriptions are built after gathering has ended; no candidate is sent
        // later.
        transport += "a=end-of-candidates\r\n";
    }
    std::string sdp = "v=0\r\no=- " + m_sessionId + " 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    Locking::ScopedLock lock(m_mutex);
    std::string mids;
    for (const auto& track : m_tracks)
        mids += " " + track->mid();
    // Mids "0" and "1" give "a=group:BUNDLE 0 1". The tracks share one transport, so each section
    // repeats the same ICE and DTLS lines.
    sdp += "a=group:BUNDLE" + mids + "\r\na=msid-semantic:WMS *\r\n";
    for (const auto& track : m_tracks)
        sdp += track->description().generate(transport);
    return sdp;
}

void PeerConnection::Impl::emitLocalDescription()
{
    std::optional<DescriptionType> type;
    {
        Locking::ScopedLock lock(m_mutex);
        // Gathering may end, or a remote description be applied, with nothing asked for or with
        // the answer already given; both cases end here.
        if (m_closed || !m_pendingLocal)
            return;
        type = m_pendingLocal;
        m_pendingLocal.reset();
    }
    const std::string sdp = buildLocalDescription(*type);
    std::function<void(const std::string&, DescriptionType)> callback;
    {
        Locking::ScopedLock lock(m_mutex);
        // close() may have gone through while the text was built with the lock free.
        if (m_closed)
            return;
        m_localSdp = sdp;
        callback = m_onLocalDescription;
    }
    if (callback)
        callback(sdp, *type);
}

void PeerConnection::Impl::gatheringDoneThunk(NiceAgent*, guint, gpointer self)
{
    auto* impl = static_cast<Impl*>(self);
    {
        Locking::ScopedLock lock(impl->m_mutex);
        // Set before the emission, so a request made from now on emits for itself instead of
        // waiting for this signal.
        impl->m_gatheringDone = true;
    }
    impl->emitLocalDescription();
}

void PeerConnection::Impl::componentStateThunk(NiceAgent*, guint, guint, guint state, gpointer self)
{
    static_cast<Impl*>(self)->onComponentState(state);
}

void PeerConnection::Impl::receiveThunk(NiceAgent*, guint, guint, guint length, gchar* data, gpointer self)
{
    static_cast<Impl*>(self)->onDatagram(reinterpret_cast<const uint8_t*>(data), length);
}

void PeerConnection::Impl::onComponentState(guint state)
{
    switch (state) {
    case NICE_COMPONENT_STATE_CONNECTING:
        setState(State::Connecting);
        break;
    case NICE_COMPONENT_STATE_CONNECTED:
    case NICE_COMPONENT_STATE_READY: {
        std::shared_ptr<DtlsSrtpTransport> dtls;
        bool recovered = false;
        {
            Locking::ScopedLock lock(m_mutex);
            // The usual step from connected to ready finds the handshake begun and the state not
            // Disconnected, so neither branch applies and the case returns.
            recovered = m_dtlsStarted && m_state == State::Disconnected;
            if (!m_dtlsStarted && m_dtls) {
                m_dtlsStarted = true;
                dtls = m_dtls;
            }
        }
        // ICE came back after a disconnection: the DTLS session it carried decides the state again (still
        // keyed: connected; ended by the peer meanwhile: disconnected for good).
        if (recovered) {
            checkDtls();
            return;
        }
        if (!dtls)
            return;
        setState(State::Connecting);
        dtls->start();
        // The timer comes after start(), since it ends itself when it finds no handshake under
        // way.
        startDtlsTimer();
        checkDtls();
        break;
    }
    case NICE_COMPONENT_STATE_FAILED:
        // The tracks give out their last frames before the state callback reports the failure.
        closeTracks();
        setState(State::Failed);
        break;
    case NICE_COMPONENT_STATE_DISCONNECTED: {
        bool wasConnected;
        {
            // Only a working connection is reported as disconnected; a drop during the handshake
            // leaves the state alone. The tracks stay open, as ICE may recover.
            Locking::ScopedLock lock(m_mutex);
            wasConnected = m_state == State::Connected;
        }
        if (wasConnected)
            setState(State::Disconnected);
        break;
    }
    default:
        break;
    }
}

void PeerConnection::Impl::startDtlsTimer()
{
    GSource* timer = g_timeout_source_new(DtlsTimerMs);
    g_source_set_callback(timer, [](gpointer self) -> gboolean {
        auto* impl = static_cast<Impl*>(self);
        std::shared_ptr<DtlsSrtpTransport> dtls;
        {
            Locking::ScopedLock lock(impl->m_mutex);
            dtls = impl->m_dtls;
        }
        // The timer ends once the handshake is over, whichever way. Until then each tick, 20 ms
        // apart, lets DTLS act on its retransmission timeout and carries the result into the
        // state.
        if (!dtls || dtls->state() != DtlsSrtpTransport::State::Handshaking)
            return G_SOURCE_REMOVE;
        dtls->handleTimeout();
        impl->checkDtls();
        return G_SOURCE_CONTINUE;
    }, this, nullptr);
    g_source_attach(timer, m_context);
    g_source_unref(timer);
}

void PeerConnection::Impl::checkDtls()
{
    std::shared_ptr<DtlsSrtpTransport> dtls;
    {
        Locking::ScopedLock lock(m_mutex);
        dtls = m_dtls;
    }
    if (!dtls)
        return;
    switch (dtls->state()) {
    case DtlsSrtpTransport::State::Connected:
        setState(State::Connected);
        break;
    case DtlsSrtpTransport::State::Failed: {
        bool alreadyFailed;
        {
            Locking::ScopedLock lock(m_mutex);
            // Later datagrams can lead here again after a failure; the warning is logged the first
            // time alone.
            alreadyFailed = m_state == State::Failed;
        }
        if (!alreadyFailed)
            Ferrow::Trace::warning("PeerConnection # %s", dtls->error().c_str());
        closeTracks();
        setState(State::Failed);
        break;
    }
    case DtlsSrtpTransport::State::Closed:
        // The peer ended the DTLS session: no media follows.
        closeTracks();
        setState(State::Disconnected);
        break;
    case DtlsSrtpTransport::State::Handshaking:
        break;
    }
}

void PeerConnection::Impl::closeTracks()
{
    // The list is copied, so the tracks give out frames with the lock released. A track can be
    // closed more than once, for instance when the peer ends DTLS and close() follows.
    std::vector<std::shared_ptr<Track>> tracks;
    {
        Locking::ScopedLock lock(m_mutex);
        tracks = m_tracks;
    }
    for (const auto& track : tracks)
        track->close();
}

void PeerConnection::Impl::onDatagram(const uint8_t* data, size_t size)
{
    std::shared_ptr<DtlsSrtpTransport> dtls;
    std::vector<std::shared_ptr<Track>> tracks;
    {
        Locking::ScopedLock lock(m_mutex);
        if (m_closed)
            return;
        dtls = m_dtls;
        tracks = m_tracks;
    }
    if (!dtls)
        return;
    // A DTLS datagram may finish, fail or end the session, so the state is read again after it.
    if (DtlsSrtpTransport::isDtls(data, size)) {
        dtls->handleDatagram(data, size);
        checkDtls();
        return;
    }
    // SRTP and SRTCP carry version 2 in the top two bits, which puts the first byte between 128
    // and 191; 12 bytes is the fixed RTP header.
    if (size < 12 || data[0] < 128 || data[0] > 191 || tracks.empty())
        return;
    // Decryption works in place, so it gets a copy of the agent's buffer.
    std::vector<uint8_t> packet(data, data + size);
    // SRTCP carries an RTCP packet type (192-223) where SRTP has its marker and payload type.
    if (data[1] >= 192 && data[1] <= 223) {
        // A sender report, type 200, comes here; video with payload type 96 has 96 or, with the
        // marker bit, 224 in that byte and does not.
        if (!dtls->unprotectRtcp(packet))
            return;
        // Each track gets a message with its own copy of the bytes, so what one chain changes does
        // not show in another.
        for (const auto& track : tracks)
            track->receive(std::make_shared<Message>(packet, Message::Type::Control));
        return;
    }
    if (!dtls->unprotectRtp(packet))
        return;
    // RTP goes to the first track alone; the check above has made sure that there is one.
    tracks.front()->receive(std::make_shared<Message>(std::move(packet), Message::Type::Binary));
}

PeerConnection::PeerConnection(Configuration configuration)
    : d(std::make_shared<Impl>(std::move(configuration)))
{
    // Started from here, since the thread needs a shared pointer to the object and the object's
    // constructor has none yet.
    d->run(d);
}

PeerConnection::~PeerConnection()
{
    // From a callback on the network thread this does not wait; the thread's own reference then
    // keeps the implementation alive until the loop has ended.
    d->close();
}

std::shared_ptr<Track> PeerConnection::addTrack(VideoDescription description)
{
    return d->addTrack(std::move(description));
}

void PeerConnection::setLocalDescription(DescriptionType type)
{
    d->setLocalDescription(type);
}

void PeerConnection::setRemoteDescription(const std::string& sdp, DescriptionType type)
{
    d->setRemoteDescription(sdp, type);
}

void PeerConnection::close()
{
    d->close();
}

void PeerConnection::onLocalDescription(std::function<void(const std::string&, DescriptionType)> callback)
{
    Locking::ScopedLock lock(d->m_mutex);
    d->m_onLocalDescription = std::move(callback);
}

void PeerConnection::onStateChange(std::function<void(State)> callback)
{
    Locking::ScopedLock lock(d->m_mutex);
    // A state reached earlier is not reported again; state() gives it.
    d->m_onStateChange = std::move(callback);
}

void PeerConnection::onTrack(std::function<void(std::shared_ptr<Track>)> callback)
{
    Locking::ScopedLock lock(d->m_mutex);
    // Read while an offer is applied, so it must be set before setRemoteDescription to hear of
    // that track.
    d->m_onTrack = std::move(callback);
}

PeerConnection::State PeerConnection::state() const
{
    Locking::ScopedLock lock(d->m_mutex);
    return d->m_state;
}

std::string PeerConnection::localDescription() const
{
    Locking::ScopedLock lock(d->m_mutex);
    // Empty until the first description has been given out.
    return d->m_localSdp;
}

std::string PeerConnection::fingerprint() const
{
    return d->m_certificate->fingerprint();
}

} // namespace Korrin::Rtc
