#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <openssl/crypto.h>

namespace {

// What a test left in motion on the main thread settles when it ends, before the next test starts:
// ready events run without waiting (a closing socket writes out and disconnects), then what was
// handed to deleteLater (closed sockets, transports' devices) is deleted, even when the test never
// returned to an event loop.
class SettleMainThread : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        auto* dispatcher = QAbstractEventDispatcher::instance();
        for (int pass = 0; pass < 100 && dispatcher && dispatcher->processEvents(QEventLoop::AllEvents); ++pass) {
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

// Every test program runs with one Qt application on its main thread: queued work, main-thread
// hops, sockets and processes expect it.
int main(int argc, char** argv)
{
    // The reverse proxy's network threads live as long as the process and may still be inside a TLS
    // handshake when a test program returns; OpenSSL's exit-time clean-up would free the locks they use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SettleMainThread);
    return RUN_ALL_TESTS();
}
