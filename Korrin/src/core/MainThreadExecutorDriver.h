#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace Korrin {

class MainThreadExecutor;

// Runs a MainThreadExecutor every 10 ms from a repeating Qt timer. Create it on the Qt main thread.
class MainThreadExecutorDriver : public QObject {
    Q_OBJECT
public:
    explicit MainThreadExecutorDriver(std::shared_ptr<MainThreadExecutor> executor);
    ~MainThreadExecutorDriver() override;

public slots:
    void operate();

private:
    std::shared_ptr<MainThreadExecutor> m_executor;
    QTimer* m_timer;
};

} // namespace Korrin
