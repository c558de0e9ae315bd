#include "tolvik/SocketBio_p.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Tolvik {

namespace {

// The most memory an emptied store keeps for a busy link: four records with room for their framing.
constexpr size_t kKeptStoreLimit = 4 * (16 * 1024 + 256);

struct SocketState
{
    explicit SocketState(int d) : descriptor(d) {}

    int descriptor;
    bool gathering = false;
    bool keepStore = false;
    std::string kept;   // records from keptOffset on not yet taken by the kernel
    size_t keptOffset = 0;
};

SocketState* stateOf(BIO* bio)
{
    return static_cast<SocketState*>(BIO_get_data(bio));
}

ssize_t sendSome(int descriptor, const char* data, size_t size)
{
    ssize_t n;
    do
        n = ::send(descriptor, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

// Empties the store once the kernel has taken all it held: a busy link keeps a few records' worth of its
// memory for the next write, any other gives it back.
void emptyStore(SocketState* state)
{
    if (state->keepStore && state->kept.capacity() <= kKeptStoreLimit)
        state->kept.clear();
    else
        std::string().swap(state->kept);
    state->keptOffset = 0;
}

// Sends the kept records as far as the kernel takes them, then empties the store. Returns 0, or the error
// number of a send that failed for another reason than a full kernel buffer.
int sendKept(SocketState* state)
{
    while (state->keptOffset < state->kept.size()) {
        const ssize_t n = sendSome(state->descriptor, state->kept.data() + state->keptOffset,
                                   state->kept.size() - state->keptOffset);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        state->keptOffset += size_t(n);
    }
    emptyStore(state);
    return 0;
}

int socketWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    SocketState* state = stateOf(bio);
    if (state->gathering) {
        state->kept.append(data, size_t(size));
        return size;
    }
    // Records kept from before go first; while the kernel holds some of them back, this one waits.
    if (state->keptOffset < state->kept.size()) {
        if (const int error = sendKept(state)) {
            errno = error;
            return -1;
        }
        if (state->keptOffset < state->kept.size()) {
            BIO_set_retry_write(bio);
            errno = EAGAIN;
            return -1;
        }
    }
    const ssize_t n = sendSome(state->descriptor, data, size_t(size));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    return int(n);
}

int socketRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do
        n = ::recv(stateOf(bio)->descriptor, data, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return int(n);
}

long socketControl(BIO* bio, int command, long, void*)
{
    SocketState* state = stateOf(bio);
    switch (command) {
    case BIO_CTRL_FLUSH: {
        // The session flushes after records of its own (an alert, a key update): kept records go with them.
        BIO_clear_retry_flags(bio);
        if (!state)
            return 1;
        if (const int error = sendKept(state)) {
            errno = error;
            return -1;
        }
        if (state->keptOffset < state->kept.size()) {
            BIO_set_retry_write(bio);
            return -1;
        }
        return 1;
    }
    case BIO_CTRL_WPENDING:
        return state ? long(state->kept.size() - state->keptOffset) : 0;
    default:
        return 0;
    }
}

int socketDestroy(BIO* bio)
{
    delete stateOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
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
        BIO_meth_set_destroy(m, socketDestroy);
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
    BIO_set_data(bio, new SocketState(descriptor));
    BIO_set_init(bio, 1);
    return bio;
}

void setSocketBioGathering(BIO* bio, bool gathering, size_t expected)
{
    if (!bio)
        return;
    SocketState* state = stateOf(bio);
    state->gathering = gathering;
    if (gathering && expected > 0)
        state->kept.reserve(state->kept.size() + expected);
}

void setSocketBioKeepsStore(BIO* bio, bool keep)
{
    if (!bio)
        return;
    SocketState* state = stateOf(bio);
    state->keepStore = keep;
    if (!keep && state->keptOffset == state->kept.size())
        emptyStore(state);
}

size_t socketBioStoreCapacity(BIO* bio)
{
    return bio ? stateOf(bio)->kept.capacity() : 0;
}

int flushSocketBio(BIO* bio)
{
    return bio ? sendKept(stateOf(bio)) : 0;
}

size_t socketBioKept(BIO* bio)
{
    if (!bio)
        return 0;
    const SocketState* state = stateOf(bio);
    return state->kept.size() - state->keptOffset;
}

} // namespace Tolvik
