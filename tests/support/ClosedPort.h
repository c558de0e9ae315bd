#pragma once

#include <QtGlobal>

namespace TestSupport {

// A loopback TCP port kept closed while the object lives: bound without listening and without address
// reuse, so a connection to it is refused and no other socket (a program that tests running side by
// side start) can take the port meanwhile.
class ClosedPort {
public:
    // A free port of the system's choice.
    ClosedPort();
    // That port, when it can be bound; held() tells.
    explicit ClosedPort(quint16 port);
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    bool held() const { return m_fd >= 0; }
    // The port held; 0 when none is.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace TestSupport
