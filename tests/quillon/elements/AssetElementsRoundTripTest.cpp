// The asset, remote desktop and video stream elements inside real clients of a real server: created in
// client A with a user value on each attribute, committed, read in client B on the user layer, in
// agreement with the server's definitions; the pose attributes attached by server version; a copy made
// where the local store lacks the asset binds it by hash; the desktop's content element.
#include "AssetCanvasFixture.h"
#include "CanvasServerFixture.h"
#include "DefinitionFiles.h"
#include "ElementTypes.h"
#include "ElementValues.h"

#include "quillon/elements/Asset.h"
#include "quillon/elements/AuxPcStream.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/VideoAsset.h"

#include "support/FutureText.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

void registerAssetElements(Korrin::ElementFactory& factory)
{
    factory.addFactory<Asset>("brevia_asset");
    factory.addFactory<ImageAsset>("brevia_image_asset");
    factory.addFactory<PDFAsset>("brevia_pdf_asset");
    factory.addFactory<VideoAsset>("brevia_video_asset");
    factory.addFactory<RdpConnection>("brevia_rdp_connection");
    factory.addFactory<IPVideoStream>("brevia_video_ip_stream");
    factory.addFactory<ScreenShareStream>("brevia_video_screen_share_stream");
    factory.addFactory<AuxPcStream>("brevia_video_aux_pc_stream");
}

const QList<QByteArray> kVersionedNames{"backdrop-color", "model-yaw", "model-pitch", "camera-fov", "model-roll"};

// The value attributes, with the asset's pose attributes even while they are detached.
std::vector<Attribute*> values(CanvasElement& element)
{
    std::vector<Attribute*> result = CanvasTest::valueAttributes(element);
    if (auto* asset = dynamic_cast<Asset*>(&element)) {
        for (Attribute* member : {static_cast<Attribute*>(&asset->backdropColor), static_cast<Attribute*>(&asset->modelYaw),
                                  static_cast<Attribute*>(&asset->modelPitch), static_cast<Attribute*>(&asset->cameraFov),
                                  static_cast<Attribute*>(&asset->modelRoll)}) {
            if (std::find(result.begin(), result.end(), member) == result.end())
                result.push_back(member);
        }
    }
    return result;
}

std::vector<CanvasTest::ValueState> states(CanvasElement& element)
{
    std::vector<CanvasTest::ValueState> result;
    for (Attribute* attribute : values(element))
        result.push_back({attribute->name(), attribute->asString(), attribute->isValueDefinedOnLayer(Attribute::EXPLICIT)});
    return result;
}

struct ElementCase
{
    QByteArray typeName;
    std::function<CanvasElement*()> create;
};

template <typename T>
std::function<CanvasElement*()> maker()
{
    return [] { return new T(); };
}

std::vector<ElementCase> elementCases()
{
    return {{"brevia_asset", maker<Asset>()},
            {"brevia_image_asset", maker<ImageAsset>()},
            {"brevia_pdf_asset", maker<PDFAsset>()},
            {"brevia_video_asset", maker<VideoAsset>()},
            {"brevia_rdp_connection", maker<RdpConnection>()},
            {"brevia_video_ip_stream", maker<IPVideoStream>()},
            {"brevia_video_screen_share_stream", maker<ScreenShareStream>()},
            {"brevia_video_aux_pc_stream", maker<AuxPcStream>()}};
}

class AssetElementRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        for (CanvasTest::CanvasClient* client : {&a, &b}) {
            CanvasTest::registerElementTypes(*client->factory);
            registerAssetElements(*client->factory);
            AssetFile::registerType(client->manager().typeRegistry());
        }
        ASSERT_TRUE(a.subscribe());
        ASSERT_TRUE(b.subscribe());
    }

    // A server that knows every asset attribute.
    CanvasTest::CanvasServer server{"26.07.5"};
    CanvasTest::CanvasClient a{server};
    CanvasTest::CanvasClient b{server};
};

TEST_F(AssetElementRoundTrip, EveryClassReachesTheOtherClientWithItsUserValuesAndAgreesWithTheServersDefinition)
{
    struct Sent
    {
        ElementCase c;
        CanvasElement* element;
        std::vector<CanvasTest::ValueState> states;
    };
    std::vector<Sent> sent;
    ASSERT_TRUE(a.commit([&] {
        int salt = 0;
        for (const ElementCase& c : elementCases()) {
            CanvasElement* element = c.create();
            element->initName();
            ++salt;
            for (Attribute* attribute : values(*element))
                CanvasTest::setUserValue(*attribute, salt);
            a.root()->addAttribute(element);
            sent.push_back({c, element, {}});
        }
    }));
    for (Sent& s : sent)
        s.states = states(*s.element);

    const auto arrived = [&](const Sent& s) {
        auto* there = dynamic_cast<CanvasElement*>(b.document().findElementByGuid(s.element->guid()));
        return there && states(*there) == s.states;
    };
    b.pump([&] { return std::all_of(sent.begin(), sent.end(), arrived); });

    for (const Sent& s : sent) {
        SCOPED_TRACE(s.c.typeName.constData());
        auto* there = dynamic_cast<CanvasElement*>(b.document().findElementByGuid(s.element->guid()));
        ASSERT_TRUE(there);
        const CanvasElement& received = *there;
        const CanvasElement& created = *s.element;
        EXPECT_STREQ(typeid(received).name(), typeid(created).name());
        for (const CanvasTest::ValueState& state : s.states) {
            SCOPED_TRACE(state.name.constData());
            const Attribute* attribute = there->attribute(state.name);
            ASSERT_TRUE(attribute);
            EXPECT_EQ(attribute->asString(), state.text);
            // Every attribute but the unbound asset files carries a user value.
            EXPECT_EQ(attribute->isValueDefinedOnLayer(Attribute::EXPLICIT), attribute->type() != "asset");
            EXPECT_EQ(state.onUserLayer, attribute->type() != "asset");
        }
        EXPECT_EQ(CanvasTest::DefinitionFiles::differences(*there, s.c.typeName).join('\n').toStdString(), "");
        EXPECT_EQ(CanvasTest::DefinitionFiles::differences(*s.element, s.c.typeName).join('\n').toStdString(), "");
    }
}

TEST_F(AssetElementRoundTrip, ADesktopFindsItsContentOnlyWhenItNamesAnAssetOfTheDocument)
{
    RdpConnection* rdp = nullptr;
    PDFAsset* pdf = nullptr;
    IPVideoStream* stream = nullptr;
    ASSERT_TRUE(a.commit([&] {
        for (CanvasElement* element : {static_cast<CanvasElement*>(rdp = new RdpConnection()),
                                       static_cast<CanvasElement*>(pdf = new PDFAsset()),
                                       static_cast<CanvasElement*>(stream = new IPVideoStream())}) {
            element->initName();
            a.root()->addAttribute(element);
        }
    }));
    const struct
    {
        QString contentId;
        Asset* expected;
    } cases[] = {{QString(), nullptr},
                 {QString::fromUtf8(pdf->guid()), pdf},
                 {QString::fromUtf8(stream->guid()), nullptr},
                 {QStringLiteral("no-such-element"), nullptr}};
    for (const auto& c : cases) {
        rdp->contentId.setValue(c.contentId);
        EXPECT_EQ(rdp->asset(), c.expected) << c.contentId.toStdString();
    }
    // Outside a document there is nothing to find.
    RdpConnection loose;
    loose.contentId.setValue(QString::fromUtf8(pdf->guid()));
    EXPECT_EQ(loose.asset(), nullptr);
}

struct VersionCase
{
    const char* version;
    int attached;
};

class AssetVersions : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(AssetVersions, ThePoseAttributesAreAttachedAsFarAsTheServerKnowsThem)
{
    CanvasTest::CanvasServer server{GetParam().version};
    ASSERT_TRUE(server.started());
    CanvasTest::CanvasClient client{server};
    registerAssetElements(*client.factory);
    ASSERT_TRUE(client.subscribe());
    auto* asset = new VideoAsset();
    asset->initName();
    asset->modelRoll.setValue(0.75f);
    ASSERT_TRUE(client.commit([&] { client.root()->addAttribute(asset); }));
    QList<QByteArray> absent;
    for (int i = 0; i < kVersionedNames.size(); ++i) {
        SCOPED_TRACE(kVersionedNames[i].constData());
        EXPECT_EQ(asset->attribute(kVersionedNames[i]) != nullptr, i < GetParam().attached);
        if (i >= GetParam().attached)
            absent.append(kVersionedNames[i]);
    }
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(*asset, "brevia_video_asset", absent).join('\n').toStdString(), "");
    // A detached attribute keeps its local value.
    EXPECT_EQ(asset->modelRoll.value(), 0.75f);
}

INSTANTIATE_TEST_SUITE_P(Servers, AssetVersions,
                         ::testing::Values(VersionCase{"26.4.0", 0}, VersionCase{"26.07.3", 3},
                                           VersionCase{"26.07.4", 4}, VersionCase{"26.07.5", 5},
                                           VersionCase{"27.1", 5}),
                         [](const auto& info) {
                             std::string name = info.param.version;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return "V" + name;
                         });

// The other client never downloads: its replica of the asset has a hash but no local copy.
TEST(AssetCopyByHash, ACopyMadeWithoutALocalItemBindsTheAssetByItsHash)
{
    AssetCanvas::CanvasFixture fixture;
    ASSERT_TRUE(fixture.started);
    const auto types = [](Korrin::ElementFactory& factory) { registerAssetElements(factory); };
    AssetCanvas::CanvasClient& a = fixture.addClient(types);
    AssetCanvas::CanvasClient& c = fixture.addClient(types);
    c.client->manager()->setSyncAssetData(false);
    ASSERT_TRUE(a.subscribe(fixture.canvasId));
    ASSERT_TRUE(c.subscribe(fixture.canvasId));

    auto* original = a.add<ImageAsset>();
    AssetFile::SetAssetFuture upload = original->source.setAssetFromBuffer(QByteArray(4096, 'p'), QStringLiteral("p.png"));
    ASSERT_TRUE(fixture.pump([&] { return upload.setFuture.isReady(); }));
    ASSERT_TRUE(upload.setFuture.hasValue()) << TestSupport::failureText(upload.setFuture);
    const QString hash = QString::fromLatin1(upload.itemFuture.value()->publicHash.toHex());
    ASSERT_TRUE(fixture.pump([&] {
        const auto held = fixture.serverAssets()->item(upload.itemFuture.value()->publicHash);
        return held && held->verified.load();
    }));

    ImageAsset* onC = nullptr;
    ASSERT_TRUE(fixture.pump([&] {
        onC = c.find<ImageAsset>(original->guid());
        return onC && onC->source.value() == hash;
    }));
    // A source that C's store has never seen: an element outside the document, bound by value only.
    ImageAsset detached;
    detached.source.setValue(hash);
    ASSERT_EQ(detached.source.storeItem(), nullptr);
    auto* copy = new ImageAsset();
    copy->initName();
    ASSERT_TRUE(copy->copyValues(detached));
    c.root()->addAttribute(copy);
    ASSERT_TRUE(fixture.pump([&] { return copy->source.value() == hash; })) << "the copy was not bound";
    ASSERT_TRUE(fixture.pump([&] {
        auto* seen = a.find<ImageAsset>(copy->guid());
        return seen && seen->source.value() == hash;
    }));
    // A copy from an element without an asset clears nothing it does not have.
    EXPECT_TRUE(copy->companionsSource.value().isEmpty());

    // The file name: the element's own, else the asset node's, else the local item's.
    ASSERT_TRUE(fixture.pump([&] { return onC->source.assetNode() && a.find<ImageAsset>(original->guid()); }));
    EXPECT_EQ(onC->findOriginalFilename(), QStringLiteral("p.png"));
    EXPECT_EQ(original->findOriginalFilename(), QStringLiteral("p.png"));
    onC->originalFilename.setValue(QStringLiteral("own.png"));
    EXPECT_EQ(onC->findOriginalFilename(), QStringLiteral("own.png"));
    EXPECT_EQ(ImageAsset().findOriginalFilename(), QString());
}

// Without a client connection the version is unknown: the asset files are bound, the pose stays detached.
TEST(AssetWithoutConnection, InitializeLogsAndAttachesNothing)
{
    AssetCanvas::CanvasFixture fixture{"26.07.5"};
    ASSERT_TRUE(fixture.started);
    AssetCanvas::CanvasClient& a = fixture.addClient([](Korrin::ElementFactory& factory) { registerAssetElements(factory); });
    ASSERT_TRUE(a.subscribe(fixture.canvasId));
    const std::shared_ptr<Korrin::DocumentConnection> document = a.document;
    a.client.reset();
    TestSupport::TraceCapture trace;
    Asset asset;
    EXPECT_NO_THROW(asset.initialize(*document));
    EXPECT_EQ(trace.count("Asset::initialize # No connection to determine version"), 1);
    for (const QByteArray& name : kVersionedNames)
        EXPECT_EQ(asset.attribute(name), nullptr) << name.constData();
}

} // namespace
