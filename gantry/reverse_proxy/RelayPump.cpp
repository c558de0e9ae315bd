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

// Waits until the socket has bytes, its end or a failure to report, taking none of them. A peek rather
// than a bare readiness wait: the reactor retries it under its own lock, so no wake-up is lost to
// another thread of the engine.
asio::awaitable<boost::system::error_code> readable(tcp::socket& socket)
{
    char probe;
    auto [ec, n] = co_await socket.async_receive(asio::buffer(&probe, 1), tcp::socket::message_peek, kTuple);
    co_return ec == asio::error::eof ? boost::system::error_code() : ec;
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
    RelayPipe pipe;      // held while bytes are in it
    size_t held = 0;     // bytes in the pipe
    bool ended = false;  // the source has ended its stream
    std::unique_ptr<char[]> chunk;
    for (;;) {
        if (!ended) {
            if (!pipe)
                pipe = RelayPipe::take();
            if (!chunk && !pipe)
                chunk = std::make_unique<char[]>(kChunk);
            // Without a pipe (no descriptor left) the bytes go through memory.
            const ssize_t n = pipe ? ::splice(from.native_handle(), nullptr, pipe.writeEnd(), nullptr,
                                              RelayPipe::kCapacity, SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                                   : ::recv(from.native_handle(), chunk.get(), kChunk, MSG_DONTWAIT);
            if (n > 0 && !pipe) {
                auto write = writeChunk(from, to, chunk.get(), size_t(n), false);
                const RelayEnd end = co_await std::move(write);
                if (end.kind != RelayEnd::Closed)
                    co_return end;
                continue;
            }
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
                auto wait = readable(from);
                const boost::system::error_code waitError = co_await std::move(wait);
                if (aborted(waitError))
                    co_return RelayEnd{RelayEnd::Stopped, waitError};
                continue; // the next read reports the bytes, the end or the failure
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
            if (!chunk)
                chunk = std::make_unique<char[]>(kChunk);
            const ssize_t r = ::read(pipe.readEnd(), chunk.get(), std::min(held, kChunk));
            if (r <= 0)
                co_return RelayEnd{RelayEnd::DestinationFailed, r < 0 ? lastError() : asio::error::broken_pipe};
            held -= size_t(r);
            auto write = writeChunk(from, to, chunk.get(), size_t(r), ended);
            const RelayEnd end = co_await std::move(write);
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

asio::awaitable<RelayEnd> copyPump(breviaTCPConn& from, tcp::socket& to)
{
    return copyThrough(from, to);
}

asio::awaitable<RelayEnd> copyPump(tcp::socket& from, breviaTCPConn& to)
{
    return copyThrough(from, to);
}

} // namespace Gantry
