#include "TransportTestSupport.h"

#include "tolvik/TransportManagerQIODevice.h"
#include "tolvik/WireFormat.h"

#include <QIODevice>

#include <gtest/gtest.h>

#include <cstring>

using namespace TolvikTest;
namespace Wire = Tolvik::Wire;

namespace {

// A device whose whole input is there at once, as a socket's after a flood; what is written is dropped.
class InputDevice : public QIODevice
{
public:
    InputDevice() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_input.size() - m_at + QIODevice::bytesAvailable(); }
    void supply(const QByteArray& bytes) { m_input += bytes; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 n = std::min<qint64>(size, m_input.size() - m_at);
        std::memcpy(data, m_input.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64 size) override { return size; }

private:
    QByteArray m_input;
    qint64 m_at = 0;
};

} // namespace

// Eight MiB that are all readable at once are not taken in one pass: the pass ends after about a MiB and
// the rest follows from the event loop, whole and in order.
TEST(TransportReadSlices, ALargeInputIsReadInPassesThatLetOtherWorkRun)
{
    auto transport = std::make_shared<Tolvik::TransportManagerQIODevice>("sliced", true);
    auto* device = new InputDevice;
    transport->setDevice(device);
    Recorder recorder;
    transport->setReceiver(2, &recorder);
    transport->startHandShake();

    constexpr int kBundles = 32;
    constexpr int kBundleSize = 256 * 1024;
    QByteArray input = Wire::preamble();
    std::vector<QByteArray> sent;
    for (int b = 0; b < kBundles; ++b) {
        sent.push_back(pattern(kBundleSize, char(b)));
        for (int at = 0; at < kBundleSize; at += int(Wire::kMaxFragment)) {
            const bool end = at + int(Wire::kMaxFragment) >= kBundleSize;
            input += Wire::frameHeader(Wire::kMaxFragment, 2, end) + sent.back().mid(at, int(Wire::kMaxFragment));
        }
    }
    device->supply(input);
    emit device->readyRead();
    EXPECT_EQ(transport->state(), Tolvik::TransportManager::STATE_CONNECTED);
    EXPECT_LT(recorder.received.size(), size_t(kBundles));
    EXPECT_LE(recorder.received.size(), size_t(4));

    ASSERT_TRUE(waitFor([&] { return recorder.received.size() == size_t(kBundles); }));
    EXPECT_EQ(recorder.on(2), sent);
    transport->setReceiver(2, nullptr);
}
