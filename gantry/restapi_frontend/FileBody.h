#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Gantry {

// A reply body read from an open file as it is sent: pieces of text and byte ranges of the file, in
// order, so that a download of any size holds one piece in memory at a time.
class FileBody
{
public:
    // Takes the descriptor; it is closed with the body.
    explicit FileBody(int fd);
    FileBody(FileBody&& other) noexcept;
    FileBody& operator=(FileBody&& other) noexcept;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    ~FileBody();

    void addText(std::string text);
    void addRange(uint64_t offset, uint64_t length);
    uint64_t size() const { return m_size; }
    bool done() const { return m_segments.empty(); }
    // Appends the next bytes, at most max of them; false when the file could not be read.
    bool next(std::string& out, size_t max);
    // Closes the descriptor while the reply waits; the next read opens the file at path again, and
    // fails when it is no longer the same file (device, inode, size, modification time).
    void letGo(const std::string& path);

private:
    struct Segment
    {
        std::string text;
        uint64_t offset = 0;
        uint64_t length = 0; // of the file range, after the text
    };

    // The file let go of: reopened for the next read.
    struct Identity
    {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNs = 0;
    };
    bool reopen();

    int m_fd = -1;
    uint64_t m_size = 0;
    std::optional<Identity> m_closed;
    std::deque<Segment> m_segments;
};

} // namespace Gantry
