// Copies between asset, remote desktop and video stream elements take only user-set values and only from
// their own kind; titles and the defaults that the constructors set.
#include "quillon/elements/Asset.h"
#include "quillon/elements/AuxPcStream.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/VideoAsset.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Quillon::CanvasElement;

template <typename T>
std::function<std::unique_ptr<CanvasElement>()> make()
{
    return [] { return std::make_unique<T>(); };
}

struct KindCase
{
    const char* name;
    std::function<std::unique_ptr<CanvasElement>()> target;
    std::function<std::unique_ptr<CanvasElement>()> source;
    bool accepted;
};

class CopyBetweenKinds : public ::testing::TestWithParam<KindCase>
{
};

// A refused copy changes nothing: the title the source set stays unset on the target.
TEST_P(CopyBetweenKinds, OnlyTheTargetsOwnKindIsCopied)
{
    std::unique_ptr<CanvasElement> target = GetParam().target();
    std::unique_ptr<CanvasElement> source = GetParam().source();
    source->attribute("title")->set(QStringLiteral("Copied"), Ostrel::Attribute::EXPLICIT);
    EXPECT_EQ(target->copyValues(*source), GetParam().accepted);
    EXPECT_EQ(target->attribute("title")->asString() == QStringLiteral("Copied"), GetParam().accepted);
    EXPECT_EQ(target->attribute("title")->isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CopyBetweenKinds,
    ::testing::Values(KindCase{"AssetFromVideo", make<Quillon::Asset>(), make<Quillon::VideoAsset>(), true},
                      KindCase{"ImageFromPdf", make<Quillon::ImageAsset>(), make<Quillon::PDFAsset>(), false},
                      KindCase{"ImageFromImage", make<Quillon::ImageAsset>(), make<Quillon::ImageAsset>(), true},
                      KindCase{"PdfFromAsset", make<Quillon::PDFAsset>(), make<Quillon::Asset>(), false},
                      KindCase{"VideoFromImage", make<Quillon::VideoAsset>(), make<Quillon::ImageAsset>(), false},
                      KindCase{"AssetFromRdp", make<Quillon::Asset>(), make<Quillon::RdpConnection>(), false},
                      KindCase{"RdpFromStream", make<Quillon::RdpConnection>(), make<Quillon::IPVideoStream>(), false},
                      KindCase{"StreamFromRdp", make<Quillon::IPVideoStream>(), make<Quillon::RdpConnection>(), false},
                      KindCase{"IpFromScreenShare", make<Quillon::IPVideoStream>(), make<Quillon::ScreenShareStream>(), true},
                      KindCase{"AuxFromIp", make<Quillon::AuxPcStream>(), make<Quillon::IPVideoStream>(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetCopy, OnlyUserSetValuesAreCopiedIncludingDetachedOnes)
{
    Quillon::VideoAsset source;
    Quillon::VideoAsset target;
    source.title.setValue(QStringLiteral("Clip"));
    source.modelRoll.setValue(0.5f);
    source.seekPosition.setValue(12.5f);
    source.playbackState.setValue(Quillon::PlaybackState::Paused);
    // Values of the target that the source never set stay as they are.
    target.muted.setValue(true);
    target.duration.setValue(30.0f);
    target.originalFilename.setValue(QStringLiteral("kept.mp4"));
    ASSERT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.title.value(), QStringLiteral("Clip"));
    // Detached by an old server, still copied.
    EXPECT_EQ(target.modelRoll.value(), 0.5f);
    EXPECT_EQ(target.seekPosition.value(), 12.5f);
    EXPECT_EQ(target.playbackState.value(), Quillon::PlaybackState::Paused);
    EXPECT_TRUE(target.muted.value());
    EXPECT_EQ(target.duration.value(), 30.0f);
    EXPECT_EQ(target.originalFilename.value(), QStringLiteral("kept.mp4"));
    // Defaults are not copied onto the user layer.
    EXPECT_FALSE(target.cameraFov.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT));
    EXPECT_EQ(target.modelPitch.value(), 0.43633232f);
}

TEST(AssetCopy, AScreenShareCopiesTheStreamStringsButNotRemoteTouch)
{
    Quillon::ScreenShareStream source;
    Quillon::ScreenShareStream target;
    source.hostSite.setValue(QStringLiteral("site"));
    source.source.setValue(QStringLiteral("cam"));
    source.floatingHostView.setValue(QStringLiteral("view"));
    source.title.setValue(QStringLiteral("Share"));
    source.remoteTouchEnabled.setValue(true);
    ASSERT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.hostSite.value(), QStringLiteral("site"));
    EXPECT_EQ(target.source.value(), QStringLiteral("cam"));
    EXPECT_EQ(target.floatingHostView.value(), QStringLiteral("view"));
    EXPECT_EQ(target.title.value(), QStringLiteral("Share"));
    EXPECT_FALSE(target.remoteTouchEnabled.value());
}

TEST(AssetTitles, TheTitleThenTheFileNameThenTheClassNameWithoutAsset)
{
    const struct
    {
        QString title;
        QString fileName;
        QString shown;
    } cases[] = {{QStringLiteral("  Quarterly   report \t"), QStringLiteral("q.pdf"), QStringLiteral("Quarterly report")},
                 {QStringLiteral("   "), QStringLiteral(" scan  01.png "), QStringLiteral("scan 01.png")},
                 {QString(), QString(), QStringLiteral("Image")}};
    for (const auto& c : cases) {
        Quillon::ImageAsset image;
        image.title.setValue(c.title);
        image.originalFilename.setValue(c.fileName);
        EXPECT_EQ(image.uiTitle(), c.shown) << c.title.toStdString();
    }
    EXPECT_EQ(Quillon::PDFAsset().uiTitleDefault(), QStringLiteral("PDF"));
    EXPECT_EQ(Quillon::VideoAsset().uiTitleDefault(), QStringLiteral("Video"));
    EXPECT_EQ(Quillon::Asset().uiTitleDefault(), QStringLiteral("Asset"));
    EXPECT_EQ(Quillon::RdpConnection().uiTitle(), QStringLiteral("RDP connection"));
    EXPECT_EQ(Quillon::IPVideoStream().uiTitle(), QStringLiteral("IP video stream"));
    EXPECT_EQ(Quillon::ScreenShareStream().uiTitle(), QStringLiteral("Screen share"));
    EXPECT_EQ(Quillon::AuxPcStream().uiTitle(), QStringLiteral("Aux PC"));
    Quillon::AuxPcStream named;
    named.title.setValue(QStringLiteral("Podium PC"));
    EXPECT_EQ(named.uiTitle(), QStringLiteral("Podium PC"));
}

TEST(AssetDefaults, SizesPlaybackAndPoseStartOnTheDefaultLayer)
{
    Quillon::RdpConnection rdp;
    EXPECT_EQ(rdp.size.value(), Zephrin::SizeT<float>(1920.0f, 1080.0f));
    EXPECT_FALSE(rdp.size.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT));
    rdp.size = Zephrin::SizeT<float>(640.0f, 480.0f);
    EXPECT_EQ(rdp.size.value(), Zephrin::SizeT<float>(640.0f, 480.0f));
    Quillon::IPVideoStream stream;
    EXPECT_EQ(stream.size.value(), Zephrin::SizeT<float>(800.0f, 450.0f));

    Quillon::VideoAsset video;
    EXPECT_EQ(video.playbackState.asString(), QStringLiteral("stopped"));
    EXPECT_FALSE(video.muted.value());
    // Any integer passes, so that a newer client's state survives.
    EXPECT_TRUE(video.playbackState.set(7, Ostrel::Attribute::EXPLICIT));
    EXPECT_EQ(video.playbackState.asInt(), 7);
    EXPECT_EQ(&Quillon::VideoAsset::playbackStates(), &Quillon::playbackStateNames());

    Quillon::Asset asset;
    EXPECT_EQ(asset.backdropColor.value(), Ferrow::ColorPMA(0, 0, 0, 1));
    EXPECT_EQ(asset.cameraFov.value(), 45.0f);
    EXPECT_EQ(asset.backdropColor.host(), nullptr);
    EXPECT_EQ(asset.attribute("backdrop-color"), nullptr);
}

} // namespace
