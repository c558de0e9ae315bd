#pragma once

#include <QFileInfo>
#include <QThread>

#include <cstdint>

namespace BreviaServer {

// A whole server on a thread of its own: the server object, its pump timer and the sync server live on
// the thread, which runs init, start, its event loop and stop, and passes the four failure signals on.
// The owner ends it with quit() or exit(code) and waits for it.
class BreviaServerThread : public QThread
{
    Q_OBJECT
public:
    explicit BreviaServerThread(const QFileInfo& configFile);
    ~BreviaServerThread() override;

    // 1 when the server failed to initialise or to start, else the event loop's exit code.
    int32_t exitCode() const { return m_exitCode; }

signals:
    void databaseConnectionFailure();
    void httpFrontendFailure();
    void reverseProxyFailure();
    void reverseProxyConfigurationError();

protected:
    void run() override;

private:
    QFileInfo m_configFile;
    int32_t m_exitCode = 0;
};

} // namespace BreviaServer
