#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace Korrin {

// Replaces a file's content all at once: the bytes go to a temporary file in the same directory,
// which is synced and renamed over the target, so a failed write leaves the old file whole.
class AtomicFileWriter {
public:
    // An existing target keeps its mode, owner and group (a symbolic link is followed); a new one
    // gets newFileMode. Returns the reason of a failure, nothing on success.
    static std::optional<QString> write(const QString& path, const QByteArray& bytes, mode_t newFileMode);
};

} // namespace Korrin
