#include "reverse_proxy/RelayPump.h"

#include "reverse_proxy/RelayPipe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace Gantry {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// What a direction writes from memory when its destination is full, and the buffer of a copying relay.
constexpr size_t kChunk = 16 * 1024;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

boost::system::error_code lastError()
{
    return boost::system::error_code(errno, boost::system::system_category());
}

bool aborted(const boost::system::error_code& ec)
{
    return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

// The failure a socket holds, if any.
boost::system::error_code socketError(tcp::socket& socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    return boost::system::error_code(error, boost::system::system_category());
}

// Writes the chunk to the destination. Unless the source has ended, the source is watched meanwhile: when
// it fails, the write is called off at once instead of waiting for room the destination may never make.
asio::awaitable<RelayEnd> writeChunk(tcp::socket& from, tcp::socket& to, const char* data, size_t size,
                                     bool sourceEnded)
{
    struct Watch
    {
        bool over = false; // the write has finished: a late wake-up of the watch changes nothing
        boost::system::error_code sourceError;
        asio::cancellation_signal cancel;
    };
    const auto watch = std::make_shared<Watch>();
    if (!sourceEnded)
        from.async_wait(tcp::socket::wait_error,
                        asio::bind_cancellation_slot(watch->cancel.slot(), [watch, &from, &to](boost::system::error_code ec) {
                            if (ec || watch->over)
                                return;
                            // A hang-up without a failure is the source's orderly end, which the next read sees.
                            watch->sourceError = socketError(from);
                            if (watch->sourceError) {
                                boost::system::error_code ignored;
                                to.cancel(ignored);
                            }
                        }));
    const auto [ec, written] = co_await asio::async_write(to, asio::buffer(data, size), kTuple);
    watch->over = true;
    watch->cancel.emit(asio::cancellation_type::all);
    if (watch->sourceError)
        co_return RelayEnd{RelayEnd::SourceFailed, watch->sourceError};
    if (ec)
        co_return RelayEnd{aborted(ec) ? RelayEnd::Stopped : RelayEnd::DestinationFailed, ec};
    co_return RelayEnd{RelayEnd::Closed, {}};
}

// Writes the bytes to the destination: at once when it has room, else through writeChunk.
asio::awaitable<RelayEnd> passChunk(tcp::socket& from, tcp::socket& to, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t w = ::send(to.native_handle(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            data += w;
            size -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            co_return RelayEnd{RelayEnd::DestinationFailed, lastError()};
        co_return co_await writeChunk(from, to, data, size, false);
    }
    co_return RelayEnd{RelayEnd::Closed, {}};
}

// Moves what the source holds through a pipe, taken for this and handed back after, until the source has
// nothing more for now (nothing returned) or the direction has ended. chunk: a buffer of kChunk bytes for
// writes from memory.
asio::awaitable<std::optional<RelayEnd>> spliceUntilDrained(tcp::socket& from, tcp::socket& to, char* chunk)
{
    RelayPipe pipe = RelayPipe::take();
    if (!pipe)
        co_return std::nullopt; // no descriptor left: the bytes go through memory
    size_t held = 0;    // bytes in the pipe
    bool ended = false; // the source has ended its stream
    for (;;) {
        if (!ended) {
            const ssize_t n = ::splice(from.native_handle(), nullptr, pipe.writeEnd(), nullptr, RelayPipe::kCapacity,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                held += size_t(n);
            } else if (n == 0) {
                ended = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN) {
                co_return RelayEnd{RelayEnd::SourceFailed, lastError()};
            } else if (held == 0) {
                // Nothing to move: the empty pipe goes back until the source has bytes again. (A pipe
                // that holds bytes may just be full; its bytes are moved on first.)
                pipe.giveBack();
                co_return std::nullopt;
            }
        }
        if (held > 0) {
            const ssize_t w = ::splice(pipe.readEnd(), nullptr, to.native_handle(), nullptr, held,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (w > 0) {
                held -= size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno != EAGAIN)
                co_return RelayEnd{RelayEnd::DestinationFailed, lastError()};
            // The destination is full: the pipe's first bytes are written from memory, which waits for
            // room without losing the wake-up.
            const ssize_t r = ::read(pipe.readEnd(), chunk, std::min(held, kChunk));
            if (r <= 0)
                co_return RelayEnd{RelayEnd::DestinationFailed, r < 0 ? lastError() : asio::error::broken_pipe};
            held -= size_t(r);
            const RelayEnd end = co_await writeChunk(from, to, chunk, size_t(r), ended);
            if (end.kind != RelayEnd::Closed)
                co_return end;
            continue;
        }
        if (ended) {
            pipe.giveBack();
            co_return RelayEnd{RelayEnd::Closed, {}};
        }
    }
}

template <typename From, typename To>
asio::awaitable<RelayEnd> copyThrough(From& from, To& to)
{
    std::vector<char> buffer(kChunk);
    for (;;) {
        auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
        if (n > 0) {
            auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTuple);
            if (writeError)
                co_return RelayEnd{aborted(writeError) ? RelayEnd::Stopped : RelayEnd::DestinationFailed, writeError};
        }
        if (!readError)
            continue;
        // A TLS client that leaves without its closing alert has ended its stream all the same.
        if (readError == asio::error::eof || readError == asio::ssl::error::stream_truncated)
            co_return RelayEnd{RelayEnd::Closed, {}};
        co_return RelayEnd{aborted(readError) ? RelayEnd::Stopped : RelayEnd::SourceFailed, readError};
    }
}

} // namespace

asio::awaitable<RelayEnd> splicePump(tcp::socket& from, tcp::socket& to)
{
    boost::system::error_code ec;
    from.native_non_blocking(true, ec);
    if (!ec)
        to.native_non_blocking(true, ec);
    if (ec)
        co_return RelayEnd{RelayEnd::SourceFailed, ec};
    // The wait for the source is a read into the chunk: a message smaller than the chunk is passed on from
    // it, and the read that found fewer bytes than it asked for tells the reactor that the socket is
    // drained, so the next wait sleeps without trying first. A full chunk means that more may follow: the
    // rest goes through a pipe.
    const auto chunk = std::make_unique<char[]>(kChunk);
    for (;;) {
        auto [readError, n] = co_await from.async_read_some(asio::buffer(chunk.get(), kChunk), kTuple);
        if (n > 0) {
            const RelayEnd end = co_await passChunk(from, to, chunk.get(), n);
            if (end.kind != RelayEnd::Closed)
                co_return end;
        }
        if (readError == asio::error::eof)
            co_return RelayEnd{RelayEnd::Closed, {}};
        if (readError)
            co_return RelayEnd{aborted(readError) ? RelayEnd::Stopped : RelayEnd::SourceFailed, readError};
        if (n < kChunk)
            continue;
        const std::optional<RelayEnd> end = co_await spliceUntilDrained(from, to, chunk.get());
        if (end)
            co_return *end;
    }
}

asio::awaitable<RelayEnd> copyPump(breviaTCPConn& from, tcp::socket& to)
{
    return copyThrough(from, to);
}

asio::awaitable<RelayEnd> copyPump(tcp::socket& from, breviaTCPConn& to)
{
    return copyThrough(from, to);
}

asio::awaitable<RelayEnd> copyPump(breviaTCPConn& from, asio::local::stream_protocol::socket& to)
{
    return copyThrough(from, to);
}

asio::awaitable<RelayEnd> copyPump(asio::local::stream_protocol::socket& from, breviaTCPConn& to)
{
    return copyThrough(from, to);
}

} // namespace Gantry
