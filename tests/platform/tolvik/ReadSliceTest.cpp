#include "TransportTestSupport.h"

#include "tolvik/TransportManagerQIODevice.h"
#include "tolvik/WireFormat.h"

#include <gtest/gtest.h>

using namespace TolvikTest;
namespace Wire = Tolvik::Wire;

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
