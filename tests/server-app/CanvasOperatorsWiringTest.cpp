// The default components register the data model's canvas operators when the core starts, with the
// configured auto-pin delay. Registration happens once per process, so the check runs in a fresh one.
#include "ServerAppFixture.h"

#include "server-app/BreviaServer.h"

#include "quillon/operators/AutoPinServerDocumentOperator.h"
#include "quillon/operators/InitCanvasServerOperator.h"

#include "brisko/TypeRegistry.h"
#include "documents/ServerDocument.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Only the parent test below puts this into an environment, and only into that of the process it
// starts; a non-empty value is what switches the child test on.
constexpr const char* kChildVariable = "BREVIA_SERVER_APP_OPERATORS_CHILD";

// Counts by dynamic type, so operators of other kinds on the document do not disturb the result.
// The tests expect 0 before the core's start and 2 after it, one for each type.
int operatorsOf(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    int count = 0;
    for (const auto& op : document->operators()) {
        if (std::dynamic_pointer_cast<Quillon::AutoPinServerDocumentOperator>(op) ||
            std::dynamic_pointer_cast<Quillon::InitCanvasServerOperator>(op))
            ++count;
    }
    return count;
}

} // namespace

// The body of the other process: a core of the default components, initialised with auto-pin on.
TEST(CanvasOperatorsChildProcess, AreRegisteredByTheCore)
{
    // A plain run of the whole test program ends here. Without the skip the core would register
    // the operators in the shared process, and a later check for a document without them would no
    // longer hold.
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP();
    QTemporaryDir root;
    Korrin::Settings settings = ServerAppTest::serverSettings(ServerAppTest::Store::Json, root.path(), nullptr);
    settings.setValue(QStringLiteral("widget/auto-pin-after"), 2.5);
    const QString config = root.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(settings.save(config));
    BreviaServer::BreviaServer server{QFileInfo(config)};
    server.setComponents(ServerAppTest::testComponents());
    const Brisko::TypeRegistry registry;
    const auto before = Korrin::ServerDocument::create(registry, nullptr);
    before->setDocumentType("qv-brevia");
    // The baseline: it shows that the 2 found further down come from init() and were not there
    // already.
    EXPECT_EQ(operatorsOf(before), 0);
    ASSERT_TRUE(server.init());
    // A second document is made instead of looking at the first again, so the check is about
    // documents created once the registration is in place.
    const auto after = Korrin::ServerDocument::create(registry, nullptr);
    after->setDocumentType("qv-brevia");
    EXPECT_EQ(operatorsOf(after), 2);
}

TEST(CanvasOperators, AreRegisteredByTheCoreOfTheDefaultComponents)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same executable again. The filter names the child test alone, so the child does
    // not run this test and start a further process.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CanvasOperatorsChildProcess.AreRegisteredByTheCore")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // A skipped test also ends with exit code 0, so the code alone would not show that the body
    // ran. GoogleTest counts a skipped test as not passed, hence the look for one passed test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}
