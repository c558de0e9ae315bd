#include <QFile>

#include <gtest/gtest.h>

namespace {

// libKorrin loads the capture-device library only when client video streams are made: a program
// that makes none starts without it and the many libraries it pulls in.
TEST(LibraryLoad, AProgramThatMakesNoVideoStreamsDoesNotLoadTheCaptureDevices)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    ASSERT_TRUE(mapped.contains("libKorrin")) << "the test program must be linked with libKorrin";
    EXPECT_FALSE(mapped.contains("libavdevice"));
}

} // namespace
