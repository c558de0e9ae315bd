/*
 * Runs an nghttp2 client session over one TCP connection, entirely on the caller's thread.
 * Requests are queued in the session and written by flush through onSend. until() polls the socket
 * and feeds the bytes it reads to the session, whose callbacks record statuses, bodies, pings and
 * a GOAWAY in the members that the waiting conditions look at. Answers therefore grow only while
 * until() runs. nghttp2 keeps bare pointers to the body sources, so the object holds them until it
 * is destroyed.
 */
#include "H2Client.h"

#include <boost/beast/core/detail/base64.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace {

// The entries point into the strings of fields, which must stay alive and unchanged until the
// request is submitted. With NGHTTP2_NV_FLAG_NONE nghttp2 copies names and values at that point,
// so the callers can use local lists.
std::vector<nghttp2_nv> fieldsOf(const H2Client::Fields& fields)
{
    std::vector<nghttp2_nv> nv;
    for (const auto& [name, value] : fields)
        nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE});
    return nv;
}

H2Client::Fields requestFields(const std::string& method, const std::string& path)
{
    // HTTP/2 wants the pseudo-header fields before all others, so callers may only append to this
    // list.
    return {{":method", method}, {":path", path}, {":scheme", "http"}, {":authority", "proxy.test"},
            {"private-token", "t"}};
}

// The base64url text of "HTTP2-Settings", without padding.
std::string base64url(const std::string& bytes)
{
    std::string out(boost::beast::detail::base64::encoded_size(bytes.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(out.data(), bytes.data(), bytes.size()));
    // Padding is dropped and two characters are swapped below because HTTP2-Settings carries
    // unpadded base64url.
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

} // namespace

H2Client::H2Client(uint16_t port, const Options& options) : m_tcp("127.0.0.1", port)
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, &H2Client::onSend);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Client::onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Client::onData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Client::onClose);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2Client::onFrame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    if (options.maxHeaderBlock > 0)
        nghttp2_option_set_max_send_header_block_length(option, options.maxHeaderBlock);
    // The session takes this as its user data, which the static callbacks cast back, so the object
    // must not move. It copies the callbacks and options, which may then be freed.
    nghttp2_session_client_new2(&m_session, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    std::vector<nghttp2_settings_entry> settings;
    if (options.initialWindow)
        settings.push_back({NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, *options.initialWindow});
    // The upgrade comes before the SETTINGS are queued, since the HTTP/1.1 exchange must be over
    // before any frame is written. If it fails, m_ended makes later waits give up at once unless
    // their condition already holds.
    if (!options.upgradeTarget.empty() && !upgrade(options.upgradeTarget, settings))
        m_ended = true;
    // This only queues the frame. The first flush writes it, and nghttp2 puts the client's preface
    // in front.
    nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
}

H2Client::~H2Client()
{
    nghttp2_session_del(m_session);
}

bool H2Client::upgrade(const std::string& target, const std::vector<nghttp2_settings_entry>& settings)
{
    // A setting takes 6 bytes, a 16-bit identifier and a 32-bit value. One setting gives 6 bytes
    // and thus 8 base64 characters; none gives an empty header value.
    std::string payload(settings.size() * 6, '\0');
    nghttp2_pack_settings_payload(reinterpret_cast<uint8_t*>(payload.data()), payload.size(), settings.data(),
                                  settings.size());
    m_tcp.send("GET " + target + " HTTP/1.1\r\nHost: proxy.test\r\nPrivate-Token: t\r\n"
               "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: " + base64url(payload) +
               "\r\n\r\n");
    std::string head;
    // Reading byte by byte stops exactly behind the blank line. Frames that follow the 101 stay in
    // the socket for until(); a larger read would swallow them here.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        const std::string byte = m_tcp.read(1);
        if (byte.empty())
            return false;
        head += byte;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0)
        return false;
    // The upgrade's GET becomes stream 1, and the index operator creates its empty answer.
    m_answers[1];
    return nghttp2_session_upgrade2(m_session, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), 0,
                                    nullptr) == 0;
}

int32_t H2Client::request(const std::string& method, const std::string& path, const std::string& body,
                          const Fields& more)
{
    Fields fields = requestFields(method, path);
    fields.insert(fields.end(), more.begin(), more.end());
    const std::vector<nghttp2_nv> nv = fieldsOf(fields);
    // Holds the body and the position reached in it. It is shared so that it outlives this call:
    // flow control may put off part of the body until a later flush.
    auto source = std::make_shared<std::pair<std::string, size_t>>(body, 0);
    nghttp2_data_provider provider{};
    provider.source.ptr = source.get();
    provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                                nghttp2_data_source* from, void*) -> ssize_t {
        auto& [data, at] = *static_cast<std::pair<std::string, size_t>*>(from->ptr);
        const size_t n = std::min(length, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        // The end flag goes out with the last bytes. A body of 20000 bytes read in steps of 16384
        // gives 16384, then 3616 together with the flag.
        if (at == data.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return ssize_t(n);
    };
    // Without a provider the HEADERS frame itself ends the stream, so an empty body sends no DATA.
    const int32_t id =
        nghttp2_submit_request(m_session, nullptr, nv.data(), nv.size(), body.empty() ? nullptr : &provider, nullptr);
    // Moving the shared pointer leaves the pair at its address, so the raw pointer in the provider
    // stays good.
    m_bodies[id] = std::move(source);
    m_answers[id];
    flush();
    return id;
}

int32_t H2Client::upload(const std::string& path, const std::string& contentType, std::string head, uint64_t size,
                         std::string tail)
{
    Fields fields = requestFields("POST", path);
    fields.emplace_back("content-type", contentType);
    const std::vector<nghttp2_nv> nv = fieldsOf(fields);
    auto source = std::make_shared<Generated>(Generated{std::move(head), size, std::move(tail), 0});
    nghttp2_data_provider provider{};
    provider.source.ptr = source.get();
    provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                                nghttp2_data_source* from, void*) -> ssize_t {
        Generated& g = *static_cast<Generated*>(from->ptr);
        // One position runs over the three parts as if they were one text. With a head of 3, 10
        // filler bytes and a tail of 2, a buffer of 8 first takes the head and 5 filler bytes,
        // then 5 more, the tail and the end flag.
        const uint64_t total = g.head.size() + g.size + g.tail.size();
        size_t n = 0;
        while (n < length && g.at < total) {
            if (g.at < g.head.size()) {
                buffer[n++] = uint8_t(g.head[size_t(g.at)]);
                ++g.at;
            } else if (g.at < g.head.size() + g.size) {
                // The minimum is taken in 64 bits and never exceeds the room left in the buffer,
                // so the cast loses nothing even for a huge size.
                const size_t run = size_t(std::min<uint64_t>(length - n, g.head.size() + g.size - g.at));
                std::memset(buffer + n, 'p', run);
                n += run;
                g.at += run;
            } else {
                buffer[n++] = uint8_t(g.tail[size_t(g.at - g.head.size() - g.size)]);
                ++g.at;
            }
        }
        if (g.at == total)
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return ssize_t(n);
    };
    const int32_t id = nghttp2_submit_request(m_session, nullptr, nv.data(), nv.size(), &provider, nullptr);
    m_generated[id] = std::move(source);
    m_answers[id];
    flush();
    return id;
}

void H2Client::cancel(int32_t id)
{
    nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    flush();
}

void H2Client::openWindow(int32_t id, int32_t size)
{
    nghttp2_submit_window_update(m_session, NGHTTP2_FLAG_NONE, id, size);
    flush();
}

bool H2Client::leave()
{
    ::shutdown(m_tcp.fd(), SHUT_WR);
    // This reads past the session: what still arrives reaches no callback and no answer, so call
    // leave() last.
    m_tcp.readToEnd();
    return m_tcp.closedByPeer();
}

bool H2Client::ping()
{
    // The count is taken before the ping is queued, so an acknowledgement that came earlier cannot
    // satisfy the wait.
    const uint64_t pongs = m_pongs;
    nghttp2_submit_ping(m_session, NGHTTP2_FLAG_NONE, nullptr);
    return until([&] { return m_pongs > pongs; });
}

bool H2Client::until(const std::function<bool()>& condition)
{
    // The time of the last bytes received. Each read renews it, so the 20 seconds limit silence
    // and not the whole wait.
    auto last = std::chrono::steady_clock::now();
    while (!condition()) {
        if (m_ended)
            return false;
        // Each round flushes first, because taking in frames can queue acknowledgements, window
        // updates and body data that the proxy may be waiting for.
        flush();
        pollfd p{m_tcp.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) == 0) {
            if (std::chrono::steady_clock::now() - last > std::chrono::seconds(20))
                return false;
            continue;
        }
        char bytes[16384];
        const ssize_t n = ::recv(m_tcp.fd(), bytes, sizeof bytes, 0);
        // The test for n <= 0 has to come first, as a negative count would turn into a huge
        // size_t. A negative result from nghttp2 is fatal to the session and ends the connection
        // like a close.
        if (n <= 0 || nghttp2_session_mem_recv(m_session, reinterpret_cast<uint8_t*>(bytes), size_t(n)) < 0) {
            m_ended = true;
            // The condition is asked once more, since callbacks may have met it before the
            // failure.
            return condition();
        }
        last = std::chrono::steady_clock::now();
    }
    return true;
}

bool H2Client::untilBody(int32_t id, const std::string& body)
{
    // A body that is too long or a stream that closes early also ends the wait; the comparison
    // afterwards decides whether the text is right.
    return until([&] { return m_answers[id].body.size() >= body.size() || m_answers[id].closed; }) &&
        m_answers[id].body == body;
}

bool H2Client::untilEnded()
{
    // The condition never holds, so this runs until the connection ends or falls silent. m_ended
    // tells the two apart, which the result of until() does not.
    until([] { return false; });
    return m_ended;
}

ssize_t H2Client::onSend(nghttp2_session*, const uint8_t* data, size_t length, int, void* user)
{
    static_cast<H2Client*>(user)->m_tcp.send(std::string(reinterpret_cast<const char*>(data), length));
    return ssize_t(length);
}

int H2Client::onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                       const uint8_t* value, size_t valueLength, uint8_t, void* user)
{
    // Other header fields are dropped. Because the value is assigned, a final status replaces an
    // interim one such as 103.
    if (std::string_view(reinterpret_cast<const char*>(name), nameLength) == ":status")
        static_cast<H2Client*>(user)->m_answers[frame->hd.stream_id].status.assign(reinterpret_cast<const char*>(value),
                                                                                  valueLength);
    return 0;
}

int H2Client::onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user)
{
    static_cast<H2Client*>(user)->m_answers[id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

int H2Client::onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    auto* self = static_cast<H2Client*>(user);
    // Only acknowledgements count. A ping from the proxy is answered by nghttp2 itself.
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK))
        ++self->m_pongs;
    if (frame->hd.type == NGHTTP2_GOAWAY)
        self->m_goaway = frame->goaway.error_code;
    return 0;
}

int H2Client::onClose(nghttp2_session*, int32_t id, uint32_t error, void* user)
{
    Answer& a = static_cast<H2Client*>(user)->m_answers[id];
    a.closed = true;
    a.error = error;
    return 0;
}
