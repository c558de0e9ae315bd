/*
 * Queues text pieces and file ranges as segments and hands them out in bounded pieces through
 * next, which consumes the queue from its front. The object owns its descriptor, and a move leaves
 * -1 behind so that one object closes it. Between two reads letGo may swap the descriptor for the
 * file's identity, which the following next checks through reopen before it reads on.
 */
#include "restapi_frontend/FileBody.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace Gantry {

FileBody::FileBody(int fd) : m_fd(fd) {}

FileBody::FileBody(FileBody&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size), m_closed(std::move(other.m_closed)),
      m_segments(std::move(other.m_segments))
{
}

FileBody& FileBody::operator=(FileBody&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_closed = std::move(other.m_closed);
        m_segments = std::move(other.m_segments);
    }
    return *this;
}

FileBody::~FileBody()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileBody::addText(std::string text)
{
    m_size += text.size();
    m_segments.push_back({std::move(text), 0, 0});
}

void FileBody::addRange(uint64_t offset, uint64_t length)
{
    m_size += length;
    m_segments.push_back({{}, offset, length});
}

namespace {

int64_t modifiedNs(const struct stat& st)
{
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

void FileBody::letGo(const std::string& path)
{
    struct stat st;
    // A second call finds -1 and keeps the identity already stored; when fstat fails the
    // descriptor stays open and reading goes on with it.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return;
    m_closed = Identity{path, st.st_dev, st.st_ino, st.st_size, modifiedNs(st)};
    ::close(m_fd);
    m_fd = -1;
}

bool FileBody::reopen()
{
    const Identity was = std::move(*m_closed);
    m_closed.reset();
    m_fd = ::open(was.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_dev == was.device && st.st_ino == was.inode &&
        st.st_size == was.size && modifiedNs(st) == was.modifiedNs;
}

bool FileBody::next(std::string& out, size_t max)
{
    if (m_closed && !done() && !reopen())
        return false; // the file has gone or changed while the reply waited
    // From here max is the length out may reach: with 10 bytes already in out and a max of 100,
    // the loop stops at 110.
    max += out.size();
    while (!m_segments.empty() && out.size() < max) {
        Segment& s = m_segments.front();
        if (!s.text.empty()) {
            const size_t n = std::min(s.text.size(), max - out.size());
            out.append(s.text, 0, n);
            s.text.erase(0, n);
            continue;
        }
        if (s.length == 0) {
            m_segments.pop_front();
            continue;
        }
        const size_t want = size_t(std::min<uint64_t>(s.length, max - out.size()));
        const size_t at = out.size();
        out.resize(at + want);
        // A short read is fine: offset and length advance by what came, and the loop asks for the
        // rest.
        const ssize_t n = ::pread(m_fd, out.data() + at, want, off_t(s.offset));
        if (n < 0 && errno == EINTR) {
            out.resize(at);
            continue;
        }
        if (n <= 0)
            return false; // an error, or the file shrank under the reply
        out.resize(at + size_t(n));
        s.offset += uint64_t(n);
        s.length -= uint64_t(n);
    }
    return true;
}

} // namespace Gantry
