#pragma once

#include <QObject>
#include <QTimer>

namespace Varnet {

class LimitedTimeExecutor;

// Runs a LimitedTimeExecutor (by default mainThread()) every 200 ms for up to 50 ms per slice.
// Create it on the Qt main thread: its timer fires on the creating thread.
class MainThreadDriver : public QObject {
    Q_OBJECT
public:
    explicit MainThreadDriver(LimitedTimeExecutor* executor = nullptr, QObject* parent = nullptr);
    ~MainThreadDriver() override;

public slots:
    void operate();

private:
    LimitedTimeExecutor* m_executor;
    QTimer m_timer;
};

} // namespace Varnet
