/*
 * Sets or clears the main or the access password of a document. The new value is hashed on the
 * background executor; the main thread then has the request checked, stores the value in the
 * document, distributes the change and saves it. Two rules tie the passwords together: an access
 * password cannot be set without a main one, and clearing the main password clears both.
 */
#include "documents/ServerDocumentHandler.h"

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "ferrow/ThreadAffinity.h"

#include "documents/DocumentStorage.h"

#include "futures/Executor.h"

#include <stdexcept>

namespace Korrin {

void ServerDocumentHandler::processDocumentChangePassword(const MessageDocumentChangePassword& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    if (!server)
        return;
    const std::weak_ptr<Futures::Executor> mainThread = server->channelMainThreadExecutor();
    std::weak_ptr<ServerDocumentHandler> weakSelf = weak_from_this();
    // The message is copied into both closures, since the reference ends with this call. The
    // handler is held weakly, so a change whose handler is gone before the second hop is dropped.
    server->channelBackgroundExecutor()->add([message, mainThread, weakSelf]() {
        ServerDocumentPassword value;
        value.setPassword(message.newPassword);
        const auto executor = mainThread.lock();
        if (!executor)
            return;
        executor->add([message, weakSelf, value]() {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            const DocumentPasswordType type = message.passwordType;
            // An empty new password asks for clearing. The flag is needed because a cleared value
            // and a failed hash both leave value unset.
            const bool wanted = !message.newPassword.isEmpty();
            self->handleDocumentRequest(
                message.documentId, message.requestId, message.currentPassword, MainPassword,
                DocumentAction::EditSettings, [handler = self.get(), type, wanted, value](const std::shared_ptr<ServerDocument>& document) {
                    const auto server = handler->m_connection.server();
                    if (!server)
                        throw std::runtime_error("Server is shutting down");
                    if (document->documentType() == "server-index")
                        throw std::runtime_error("It's prohibited to change server-index password");
                    // A failed hash gives an empty value, which would clear the password it was to set.
                    if (wanted && !value.isSet())
                        throw std::runtime_error("Could not hash the new password");
                    // Only setting is refused. A canvas that already has a password can still have
                    // it cleared on such a server.
                    if (document->documentType() == "qv-brevia" && value.isSet() &&
                        !server->passwordProtectedCanvasesAllowed())
                        throw std::runtime_error("Password-protected canvases are not allowed");
                    bool clearedMain = false;
                    if (type == AccessPassword) {
                        // Clearing the access password passes without a main password; only a new
                        // one needs it.
                        if (!document->passwords().main.isSet() && value.isSet())
                            throw std::runtime_error("Can't have access password without owner password");
                        document->passwords().access = value;
                    } else if (type == MainPassword) {
                        document->passwords().main = value;
                        // An access password may not outlive the main one, so it is cleared in the
                        // same step and the flag has it saved too.
                        if (!value.isSet()) {
                            document->passwords().access.setPassword(QString());
                            clearedMain = true;
                        }
                    } else {
                        throw std::runtime_error("Invalid password type");
                    }
                    if (const auto documents = server->documents())
                        documents->distributeDocumentInfo(document);
                    if (const auto storage = document->documentStorage()) {
                        storage->saveDocumentPassword(document, type);
                        // Each save names one password type. Without this second call the store
                        // would keep the access password that was just cleared in memory.
                        if (clearedMain)
                            storage->saveDocumentPassword(document, AccessPassword);
                    }
                });
        });
    });
}

} // namespace Korrin
