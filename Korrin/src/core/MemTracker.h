#pragma once

#include <QByteArray>

namespace Korrin {

// Counts live objects per type name: a class holds a MemTracker member named after itself.
class MemTracker {
public:
    explicit MemTracker(const QByteArray& typeName);
    ~MemTracker();

    MemTracker(const MemTracker& other);
    MemTracker& operator=(const MemTracker&) { return *this; }

    static int objectTypeCount(const QByteArray& typeName);
    static int totalObjectCount();
    // Logs a warning for every type name (byte order) whose count is not 0.
    static void listRemainingObjects();

private:
    QByteArray m_typeName;
};

} // namespace Korrin
