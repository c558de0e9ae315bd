#include "reverse_proxy/SocketBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace Gantry {

namespace {

int descriptorOf(BIO* bio)
{
    return int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int socketWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = ::send(descriptorOf(bio), data, size_t(size), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return int(n);
}

int socketRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = ::recv(descriptorOf(bio), data, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return int(n);
}

long socketControl(BIO*, int command, long, void*)
{
    // Nothing is buffered here: a flush has nothing to do, and every other question has no answer.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* socketMethod()
{
    // Made once and kept for the process: sessions that use it may outlive any owner.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "socket without SIGPIPE");
        BIO_meth_set_write(m, socketWrite);
        BIO_meth_set_read(m, socketRead);
        BIO_meth_set_ctrl(m, socketControl);
        return m;
    }();
    return method;
}

} // namespace

BIO* newSocketBio(int descriptor)
{
    BIO* bio = BIO_new(socketMethod());
    if (!bio)
        return nullptr;
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(descriptor)));
    BIO_set_init(bio, 1);
    return bio;
}

} // namespace Gantry
