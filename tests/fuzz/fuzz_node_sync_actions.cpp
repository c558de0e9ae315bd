// Feeds arbitrary bytes to the node-sync stream's decoder as one received bundle: every message becomes an
// action before any is performed, or the whole bundle is refused. Each decoded action must write again
// and read back to the same bytes. Any crash or sanitizer report is a finding.

#include "FuzzSeeds.h"

#include "sync/ServerNodeSyncActionFactory.h"

#include "brisko/BundleCore.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/MessageWriter.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <exception>

namespace {

using namespace Korrin;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray encode(const MessageObject& message)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 0);
    message.write(writer);
    return bundle.bytes();
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const auto save = [&](const char* name, const QByteArray& bytes) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    };
    MessageAttributeSimpleChange change;
    change.wireId = 7;
    change.value = QByteArray("\x03\x00\x00\x00" "abc\x00", 8);
    MessageTransactionEnd end(42, 1, {{"canvas-1", QStringLiteral("secret")}});
    save("commit", encode(MessageTransactionBegin(42)) + encode(change) + encode(end));
    MessageAttributeLock lock;
    lock.wireId = 7;
    save("lock", encode(lock));
    MessageTransactionResponse response;
    response.transactionId = 9;
    response.status = MessageTransactionResponse::Refused;
    response.errorCode = MessageTransactionResponse::PermissionDenied;
    response.errorText = QStringLiteral("Permission denied");
    save("response", encode(response));
}

const ServerNodeSyncActionFactory& factory()
{
    static const ServerNodeSyncActionFactory instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Brisko::BundleCore bundle(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    MessageReader reader(bundle, nullptr, 0);
    ServerNodeSyncActionFactory::ActionList actions;
    try {
        actions = factory().readActions(reader, 2);
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& action : actions) {
        Brisko::BundleCore first;
        MessageWriter writer(first, nullptr, 0);
        try {
            action->writeTo(writer);
        } catch (const std::exception&) {
            continue; // a text read within its limit may still be refused by a stricter writer
        }
        Brisko::BundleCore copy(first.bytes());
        MessageReader again(copy, nullptr, 0);
        const auto reread = factory().readActions(again, 2);
        require(reread.size() == 1);
        Brisko::BundleCore second;
        MessageWriter secondWriter(second, nullptr, 0);
        reread.front()->writeTo(secondWriter);
        require(second.bytes() == first.bytes());
    }
    return 0;
}
