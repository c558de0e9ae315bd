#pragma once

#include "ferrow/NotCopyable.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QIODevice;

namespace Ferrow {

// Standard BLAKE3 with 32-byte digests, one-shot or incremental.
class Blake3 : Patterns::NotCopyable {
public:
    static constexpr int kDigestSize = 32;
    static constexpr int64_t kBlockSize = 65536;

    struct FileResult {
        QByteArray digest; // 32 bytes when ok
        bool ok = false;
        QString error;
    };
    struct ReadResult {
        int64_t count = 0; // bytes hashed
        bool ok = false;
        QString error;
    };

    Blake3();
    ~Blake3();

    static QByteArray hashData(const QByteArray& data);
    // Hashes the file; size (if given) receives the bytes read.
    static FileResult hashFile(const QString& path, uint64_t* size = nullptr);

    void addData(const QByteArray& data);
    void addData(const char* data, size_t size);
    // Reads and hashes up to maxBytes (all when negative) from the device until its end.
    ReadResult addData(QIODevice& device, int64_t maxBytes = -1);
    // The digest of everything added; adding may continue afterwards.
    QByteArray finalize() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Ferrow
