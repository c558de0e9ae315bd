#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {

// Makes the given directory the system's temporary directory (TMPDIR) while it lives, and restores the
// previous value, or its absence, when it goes.
class TemporaryDirectoryOverride
{
public:
    explicit TemporaryDirectoryOverride(const QString& directory);
    ~TemporaryDirectoryOverride();
    TemporaryDirectoryOverride(const TemporaryDirectoryOverride&) = delete;
    TemporaryDirectoryOverride& operator=(const TemporaryDirectoryOverride&) = delete;

private:
    bool m_hadValue;
    QByteArray m_previous;
};

} // namespace TestSupport
