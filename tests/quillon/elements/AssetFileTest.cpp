// The asset file attribute against a real server and real clients: uploads of a buffer, a file and a
// temporary file before and after the element is attached, the newest waiting request winning, failed
// imports, a lost connection and an element deleted while its import runs.
#include "AssetCanvasFixture.h"

#include "support/FutureText.h"

#include "futures/BrokenPromise.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace AssetCanvas;

namespace {

using ItemPtr = Quillon::AssetFile::ItemPtr;
using State = Korrin::AssetNode::ClientState;

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray bytes(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    uint32_t x = 2463534242u + uint32_t(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xff);
    }
    return data;
}

TEST(AssetFileHash, TheShortFormIsTheFirstTwelveHexDigitsAndAnUnboundFileHasNoState)
{
    const QString full = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    const struct
    {
        QString value;
        QString shortForm;
    } cases[] = {{full, QStringLiteral("0123456789ab")}, {QString(), QString()}, {QStringLiteral("abcd"), QStringLiteral("abcd")}};
    for (const auto& c : cases) {
        Quillon::AssetFile file("source");
        file.setValue(c.value);
        EXPECT_EQ(file.publicHashHexShort(), c.shortForm) << c.value.toStdString();
        EXPECT_EQ(file.publicHashHex(), c.value);
        EXPECT_EQ(file.publicHashBin(), QByteArray::fromHex(c.value.toUtf8()));
        EXPECT_EQ(file.state(), Korrin::AssetNode::NotInitialized);
        EXPECT_TRUE(file.localPath.value().isEmpty());
        EXPECT_EQ(file.type(), "asset");
    }
}

class AssetFileUpload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture.started);
        a = &fixture.addClient(AssetCanvas::registerPreviewHolder, transport());
        b = &fixture.addClient(AssetCanvas::registerPreviewHolder, transport());
        ASSERT_TRUE(a->subscribe(fixture.canvasId));
        ASSERT_TRUE(b->subscribe(fixture.canvasId));
    }

    // The transport by which both clients reach the server.
    virtual AssetCanvas::Transport transport() const { return AssetCanvas::Transport::InProcess; }

    bool pump(const std::function<bool()>& done) { return fixture.pump(done); }

    // Waits until both futures of a request have completed.
    bool settle(Quillon::AssetFile::SetAssetFuture& request)
    {
        return pump([&] { return request.itemFuture.isReady() && request.setFuture.isReady(); });
    }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Records the states a file raises.
    void record(Quillon::AssetFile& file)
    {
        file.onStateChanged.addListener(token, [this](State state, Korrin::AssetNode::Progress, QString) {
            states.push_back(state);
        });
    }

    // The asset is bound on both clients and on the server, and each client holds a verified local copy.
    void expectEverywhere(PreviewHolder& onA, const ItemPtr& item)
    {
        const QString hex = QString::fromLatin1(item->publicHash.toHex());
        EXPECT_EQ(onA.preview.value(), hex);
        ASSERT_TRUE(pump([&] { return onA.preview.localPath.value() == item->filePath; }));
        PreviewHolder* onB = nullptr;
        ASSERT_TRUE(pump([&] {
            onB = b->find<PreviewHolder>(onA.guid());
            return onB && onB->preview.value() == hex && onB->preview.state() == Korrin::AssetNode::Ready
                && !onB->preview.localPath.value().isEmpty();
        })) << "B never got the asset: " << (onB ? onB->preview.value().toStdString() : std::string("no element"));
        const ItemPtr onBStore = b->assets.store->item(item->publicHash);
        ASSERT_TRUE(onBStore && onBStore->verified.load());
        EXPECT_EQ(onB->preview.localPath.value(), onBStore->filePath);
        EXPECT_EQ(contentOf(onBStore->filePath), contentOf(item->filePath));
        ASSERT_TRUE(pump([&] {
            const ItemPtr held = fixture.serverAssets()->item(item->publicHash);
            return held && held->verified.load() && onA.preview.state() == Korrin::AssetNode::Ready;
        }));
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), Korrin::AssetNode::Ready);
    }

    CanvasFixture fixture;
    CanvasClient* a = nullptr;
    CanvasClient* b = nullptr;
    QTemporaryDir dir;
    std::shared_ptr<int> token = std::make_shared<int>(0);
    std::vector<State> states;
};

enum class Source { Buffer, File, TemporaryFile };

struct UploadCase
{
    const char* name;
    Source source;
    bool attachFirst;
    int size = 300 << 10;
    AssetCanvas::Transport transport = AssetCanvas::Transport::InProcess;
};

class AssetFileUploads : public AssetFileUpload, public ::testing::WithParamInterface<UploadCase>
{
protected:
    AssetCanvas::Transport transport() const override { return GetParam().transport; }
};

TEST_P(AssetFileUploads, TheContentReachesTheServerAndTheOtherClient)
{
    const UploadCase& c = GetParam();
    const QByteArray content = bytes(c.size, int(c.source));
    const QString path = writeFile(QStringLiteral("upload.bin"), content);
    auto* holder = new PreviewHolder();
    holder->initName();
    record(holder->preview);
    if (c.attachFirst)
        a->root()->addAttribute(holder);
    Quillon::AssetFile::SetAssetFuture request;
    if (c.source == Source::Buffer)
        request = holder->preview.setAssetFromBuffer(content, QStringLiteral("upload.bin"));
    else if (c.source == Source::File)
        request = holder->preview.setAssetFromFile(path, QStringLiteral("upload.bin"));
    else
        request = holder->preview.setAssetFromTemporaryFile(path, QStringLiteral("upload.bin"));
    if (!c.attachFirst) {
        // Nothing runs before the element belongs to the document.
        a->document->mainThreadExecutor()->drain();
        EXPECT_FALSE(request.itemFuture.isReady());
        EXPECT_FALSE(request.setFuture.isReady());
        a->root()->addAttribute(holder);
    }
    ASSERT_TRUE(settle(request));
    ASSERT_TRUE(request.itemFuture.hasValue()) << TestSupport::failureText(request.itemFuture);
    ASSERT_TRUE(request.setFuture.hasValue()) << TestSupport::failureText(request.setFuture);
    const ItemPtr item = request.itemFuture.value();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->originalFilename, QStringLiteral("upload.bin"));
    EXPECT_EQ(contentOf(item->filePath), content);
    // A file is copied, a temporary file moved into the store.
    EXPECT_EQ(QFileInfo::exists(path), c.source != Source::TemporaryFile);
    expectEverywhere(*holder, item);
    if (HasFatalFailure())
        return;
    const ItemPtr onServer = fixture.serverAssets()->item(item->publicHash);
    ASSERT_TRUE(onServer);
    EXPECT_EQ(contentOf(onServer->filePath), content);
    EXPECT_EQ(holder->preview.storeItem(), a->assets.store->item(item->publicHash));

    // Setting the item already bound still asks the server and completes.
    Quillon::AssetFile::SetAssetFuture again = holder->preview.setAsset(item);
    ASSERT_TRUE(settle(again));
    EXPECT_TRUE(again.setFuture.hasValue()) << TestSupport::failureText(again.setFuture);
    EXPECT_EQ(again.itemFuture.value(), item);
}

INSTANTIATE_TEST_SUITE_P(Sources, AssetFileUploads,
                         ::testing::Values(UploadCase{"BufferAfterAttach", Source::Buffer, true},
                                           UploadCase{"FileAfterAttach", Source::File, true},
                                           UploadCase{"TemporaryFileAfterAttach", Source::TemporaryFile, true},
                                           UploadCase{"BufferBeforeAttach", Source::Buffer, false},
                                           UploadCase{"FileBeforeAttach", Source::File, false},
                                           UploadCase{"TemporaryFileBeforeAttach", Source::TemporaryFile, false},
                                           // Many times the transfer window, up to the server and down to the other client.
                                           UploadCase{"SixMegabytesFromAFile", Source::File, true, 6 << 20},
                                           UploadCase{"SixMegabytesFromAFileOverTcp", Source::File, true, 6 << 20,
                                                      AssetCanvas::Transport::Tcp}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssetFileUpload, OfTwoRequestsWaitingForTheAttachmentOnlyTheNewerRuns)
{
    const QByteArray firstContent = bytes(4096, 1);
    const QByteArray secondContent = bytes(4096, 2);
    const QString first = writeFile(QStringLiteral("first.bin"), firstContent);
    const QString second = writeFile(QStringLiteral("second.bin"), secondContent);
    auto* holder = new PreviewHolder();
    holder->initName();
    Quillon::AssetFile::SetAssetFuture interrupted = holder->preview.setAssetFromFile(first, QString());
    Quillon::AssetFile::SetAssetFuture newer = holder->preview.setAssetFromFile(second, QString());
    ASSERT_TRUE(interrupted.itemFuture.isReady() && interrupted.setFuture.isReady());
    EXPECT_EQ(TestSupport::failureText(interrupted.itemFuture), "Operation interrupted");
    EXPECT_EQ(TestSupport::failureText(interrupted.setFuture), "Operation interrupted");
    EXPECT_FALSE(newer.itemFuture.isReady());

    a->root()->addAttribute(holder);
    ASSERT_TRUE(settle(newer));
    ASSERT_TRUE(newer.setFuture.hasValue()) << TestSupport::failureText(newer.setFuture);
    const ItemPtr item = newer.itemFuture.value();
    ASSERT_TRUE(item);
    // An empty file name is the file's own.
    EXPECT_EQ(item->originalFilename, QStringLiteral("second.bin"));
    EXPECT_EQ(holder->preview.publicHashBin(), item->publicHash);
    const QByteArray firstHash = Korrin::AssetStorage::publicHash(Korrin::AssetStorage::privateHashData(firstContent));
    EXPECT_EQ(a->assets.store->item(firstHash), nullptr) << "the interrupted file was imported";

    // A request made once the element is attached goes out at once, and a later one does not interrupt it.
    Quillon::AssetFile::SetAssetFuture direct = holder->preview.setAssetFromBuffer(firstContent, QStringLiteral("x"));
    Quillon::AssetFile::SetAssetFuture latest = holder->preview.setAssetFromBuffer(secondContent, QStringLiteral("y"));
    ASSERT_TRUE(settle(direct));
    ASSERT_TRUE(settle(latest));
    EXPECT_TRUE(direct.setFuture.hasValue()) << TestSupport::failureText(direct.setFuture);
    EXPECT_TRUE(latest.setFuture.hasValue()) << TestSupport::failureText(latest.setFuture);
    // Whichever import ends last is set last.
    const QByteArray directHash = direct.itemFuture.value()->publicHash;
    const QByteArray latestHash = latest.itemFuture.value()->publicHash;
    EXPECT_TRUE(holder->preview.publicHashBin() == directHash || holder->preview.publicHashBin() == latestHash);
}

TEST_F(AssetFileUpload, AFileThatVanishesBeforeItsImportFailsBothFuturesAndBindsNothing)
{
    const QString path = writeFile(QStringLiteral("vanishing.bin"), bytes(8192, 3));
    auto* holder = new PreviewHolder();
    holder->initName();
    Quillon::AssetFile::SetAssetFuture request = holder->preview.setAssetFromFile(path, QString());
    ASSERT_TRUE(QFile::remove(path));
    a->root()->addAttribute(holder);
    ASSERT_TRUE(settle(request));
    ASSERT_TRUE(request.itemFuture.hasException());
    ASSERT_TRUE(request.setFuture.hasException());
    const std::string error = TestSupport::failureText(request.itemFuture);
    EXPECT_NE(error.find("vanishing.bin"), std::string::npos) << error;
    EXPECT_EQ(TestSupport::failureText(request.setFuture), error);
    EXPECT_TRUE(holder->preview.value().isEmpty());
    EXPECT_TRUE(holder->preview.localPath.value().isEmpty());
}

struct DeletionCase
{
    const char* name;
    bool attached;
    const char* error;
};

class AssetFileDeletion : public AssetFileUpload, public ::testing::WithParamInterface<DeletionCase>
{
};

// Run under ASan: the import's continuation must not touch the deleted attribute.
TEST_P(AssetFileDeletion, AnElementDeletedBeforeTheStoreAnswersFailsItsRequest)
{
    const QByteArray content = bytes(1 << 20, 4);
    auto* holder = new PreviewHolder();
    holder->initName();
    if (GetParam().attached)
        a->root()->addAttribute(holder);
    Quillon::AssetFile::SetAssetFuture request = holder->preview.setAssetFromBuffer(content, QStringLiteral("gone.bin"));
    delete holder;
    ASSERT_TRUE(settle(request));
    EXPECT_EQ(TestSupport::failureText(request.itemFuture), GetParam().error);
    EXPECT_EQ(TestSupport::failureText(request.setFuture), GetParam().error);
    const QByteArray hash = Korrin::AssetStorage::publicHash(Korrin::AssetStorage::privateHashData(content));
    EXPECT_EQ(fixture.serverAssets()->item(hash), nullptr) << "the server was asked";
}

INSTANTIATE_TEST_SUITE_P(Elements, AssetFileDeletion,
                         ::testing::Values(DeletionCase{"Attached", true, "Asset was deleted"},
                                           DeletionCase{"Waiting", false, "Broken promise"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssetFileUpload, AConnectionLostDuringTheUploadFailsTheSetAndLaterRequestsWait)
{
    auto* holder = a->add<PreviewHolder>();
    const QByteArray content = bytes(1 << 20, 5);
    Quillon::AssetFile::SetAssetFuture request = holder->preview.setAssetFromBuffer(content, QStringLiteral("lost.bin"));
    a->client->connection()->close();
    ASSERT_TRUE(settle(request));
    // The import itself succeeded; the server could not be asked any more.
    ASSERT_TRUE(request.itemFuture.hasValue()) << TestSupport::failureText(request.itemFuture);
    EXPECT_TRUE(request.setFuture.hasException());
    EXPECT_TRUE(holder->preview.value().isEmpty());

    // With the client connection object gone, an attachment finds no store and requests wait.
    const std::shared_ptr<Korrin::DocumentConnection> document = a->document;
    a->client.reset();
    Quillon::AssetFile loose("loose");
    Quillon::AssetFile::SetAssetFuture waiting = loose.setAssetFromBuffer(content, QStringLiteral("later.bin"));
    EXPECT_NO_THROW(loose.initialize(*document));
    document->mainThreadExecutor()->drain();
    EXPECT_FALSE(waiting.itemFuture.isReady());
    EXPECT_FALSE(waiting.setFuture.isReady());
    EXPECT_TRUE(loose.localPath.value().isEmpty());
}

} // namespace

namespace {

TEST_F(AssetFileUpload, AResetClearsTheAssetAndTheLocalPathAndTheStateFallsBackWhenTheNodeGoes)
{
    auto* holder = a->add<PreviewHolder>();
    record(holder->preview);
    Quillon::AssetFile::SetAssetFuture request = holder->preview.setAssetFromBuffer(bytes(2048, 6), QStringLiteral("r.bin"));
    ASSERT_TRUE(settle(request));
    ASSERT_TRUE(request.setFuture.hasValue()) << TestSupport::failureText(request.setFuture);
    ASSERT_TRUE(pump([&] { return holder->preview.state() == Korrin::AssetNode::Ready; }));
    EXPECT_FALSE(holder->preview.localPath.value().isEmpty());

    holder->preview.reset();
    ASSERT_TRUE(pump([&] { return holder->preview.value().isEmpty(); }));
    EXPECT_TRUE(holder->preview.localPath.value().isEmpty());
    EXPECT_FALSE(holder->preview.localPath.isValueDefinedOnLayer(Ostrel::Attribute::EXPLICIT));
    // The server drops the asset node that nothing references any more.
    ASSERT_TRUE(pump([&] { return holder->preview.assetNode() == nullptr; }));
    EXPECT_EQ(holder->preview.state(), Korrin::AssetNode::NotInitialized);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), Korrin::AssetNode::NotInitialized);
}

} // namespace
