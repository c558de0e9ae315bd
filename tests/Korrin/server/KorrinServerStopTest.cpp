// The stop of a real server on the JSON store: it tells its caller whether every change it was given is
// stored, also when the node file cannot be written at the stop.
#include "support/server/JsonStoreServer.h"

#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "documents/DocumentStorage.h"
#include "documents/json/JSONDocumentFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

struct StopCase {
    const char* name;
    bool diskFull;
};

class KorrinServerStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(KorrinServerStop, TheStopReportsWhetherEveryChangeIsStored)
{
    QTemporaryDir dir;
    auto server = TestSupport::JsonStoreServer::create(dir.path());
    ASSERT_TRUE(server->start());
    auto document = TestSupport::JsonStoreServer::storeDocument(*server, "001_node_test_tables", QStringLiteral("kept"));
    // The document's files are written before the disk fills.
    ASSERT_EQ(server->storage()->flushWrites().get(), 0);
    const QString nodes = JSONDocumentFiles::nodedataFilename(TestSupport::JsonStoreServer::storeDir(dir.path())
                                                              + QLatin1Char('/') + QString::fromUtf8(document->id()));
    // The store's temporary file cannot be made, as on a full disk: a directory holds its name.
    if (GetParam().diskFull) {
        ASSERT_TRUE(QDir().mkpath(nodes + QStringLiteral(".writing/held")));
    }
    auto child = std::make_shared<ServerNode>(document.get());
    child->type = "test_node";
    child->guid = generateUuid();
    child->name = "added-while-the-disk-fills";
    // A change the store holds in memory until its next write.
    document->rootNode()->addChildNode(child, true);
    EXPECT_EQ(server->stop(), !GetParam().diskFull);
    QFile stored(nodes);
    const QByteArray text = stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray();
    EXPECT_EQ(text.contains("added-while-the-disk-fills"), !GetParam().diskFull);
}

INSTANTIATE_TEST_SUITE_P(Disk, KorrinServerStop, ::testing::Values(StopCase{"Writable", false}, StopCase{"Full", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

} // namespace
