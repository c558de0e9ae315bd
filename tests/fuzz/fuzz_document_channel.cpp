// Feeds arbitrary stream-8 bundles to a client's document channel on a connection whose server has
// gone, so that every decoded request runs its early paths without documents. A bundle that does not
// decode must stop the connection with a reason; any crash or sanitizer report is a finding.

#include "FuzzBundle.h"
#include "FuzzSeeds.h"

#include "support/documents/RecordingChannelConnection.h"

#include "documents/ServerDocumentHandler.h"
#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentChangePassword.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentNew.h"
#include "protocol/MessageDocumentRequestListAll.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentVerifyPassword.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

using namespace Korrin;

using FuzzBundle::bundleOf;

// Each seed is a bare bundle with no leading selector byte, because the fuzz entry hands its whole
// input to the receiver. A prefix added here would shift every message and the seeds would no
// longer decode as intended.
void writeSeeds(const QString& dir)
{
    // QFile::open does not create missing directories, so without this step no seed could be
    // written into a new path.
    QDir().mkpath(dir);
    MessageDocumentSubscribe subscribe;
    subscribe.documentId = "doc-1";
    subscribe.documentWireId = 3;
    subscribe.password = QStringLiteral("pw");
    MessageDocumentNew created;
    created.documentWireId = 4;
    created.info.documentId = "doc-2";
    created.info.typeName = "personal-folder";
    created.info.name = QStringLiteral("Folder");
    MessageDocumentChangeState state;
    state.documentId = "doc-1";
    state.stateName = "archived";
    MessageDocumentChangeName name;
    name.documentId = "doc-1";
    name.name = QStringLiteral("Renamed");
    MessageDocumentChangePassword password;
    password.documentId = "doc-1";
    password.newPassword = QStringLiteral("new");
    MessageDocumentVerifyPassword verify;
    verify.documentId = "doc-1";
    // The last two entries put several messages into one bundle, giving the fuzzer a start on
    // inputs where decoding must go on after the first message.
    const std::pair<const char*, QByteArray> seeds[] = {
        {"list_all", bundleOf(MessageDocumentRequestListAll())},
        {"subscribe", bundleOf(subscribe)},
        {"new_and_state", bundleOf(created, state)},
        {"name_password_verify", bundleOf(name, password, verify)},
    };
    // A file that cannot be opened is skipped without an error, and the remaining seeds are still
    // written.
    for (const auto& [file, bytes] : seeds) {
        QFile out(dir + QLatin1Char('/') + QLatin1String(file));
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TestSupport::RecordingChannelConnection connection(1, User());
    // The handler is built on a reference to the connection, so it is declared after it: locals
    // are destroyed in reverse order, and this handle goes first. Both are new for each input.
    const auto handler = ServerDocumentHandler::create(connection, nullptr);
    // QByteArray copies the bytes, so the bundle does not depend on the fuzzer's buffer. Size 0 is
    // passed on as an empty bundle.
    handler->receiveData(8, QByteArray(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
