/*
 * Turns an entry's operations into requests to its document handler and hands back their futures.
 * State changes share one path: the public method judges the current state, then
 * requestStateChange() sets the new state, sends the request and puts the old state back on
 * failure. Saving, loading and the password calls leave the state alone and name the document by
 * its id. Continuations hold the entry weakly, so it may vanish while a request is pending.
 */
#include "client/DocumentInfo.h"

#include "client/ClientDocumentHandler.h"
#include "core/DocumentState.h"

#include "ferrow/ThreadAffinity.h"

#include <memory>
#include <stdexcept>

namespace Korrin {

namespace {

Futures::Future<Futures::Unit> operationFailed()
{
    return Futures::makeFuture<Futures::Unit>(std::runtime_error("Operation failed"));
}

} // namespace

// The entry's own name is not changed here; the handler is only asked to change it.
Futures::Future<Futures::Unit> DocumentInfo::changeDocumentNameOnServer(const QString& name, const QString& password)
{
    const auto handler = documentHandler();
    if (!handler)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connection lost"));
    return handler->changeDocumentNameOnServer(*this, name, password);
}

// Callers work out allowed before the call, so it judges the old state. A refusal returns before
// the state is touched, and onStateChanged stays silent. The entry must be owned by a shared_ptr:
// otherwise weak_from_this() is empty and a failure restores nothing.
Futures::Future<Futures::Unit> DocumentInfo::requestStateChange(DocumentState newState, bool allowed, bool deletion,
                                                                int32_t flags, const QString& password,
                                                                DocumentPasswordType type)
{
    const auto handler = documentHandler();
    if (!handler || !allowed)
        return operationFailed();
    // Must be read before the next line overwrites it; the failure path restores this value.
    const DocumentState earlier = documentState();
    setDocumentState(newState);
    // A deletion has its own handler call, which takes no flags, so flags is ignored then.
    Futures::Future<Futures::Unit> request =
        deletion ? handler->documentDeleted(*this, password, type)
                 : handler->documentStateUpdated(*this, DocumentStateChangeFlags(flags), password, type);
    // A refused or lost request leaves the entry as the server still has it.
    return std::move(request).thenError([weak = weak_from_this(), earlier, newState](Futures::exception_wrapper&& error) {
        // Rolls back only while the state is still the one set here. If ActiveAutosave became
        // DisabledAutosave, a failure brings ActiveAutosave back; if Archived arrived meanwhile,
        // Archived stays.
        if (const auto self = weak.lock(); self && self->documentState() == newState)
            self->setDocumentState(earlier);
        // Rethrowing keeps the caller's future failed; without it the rollback would turn the
        // failure into a success. The return below is never reached and only gives the lambda its
        // result type.
        error.throw_exception();
        return Futures::Unit();
    });
}

Futures::Future<Futures::Unit> DocumentInfo::disableAutoSave(const QString& password, DocumentPasswordType type)
{
    return requestStateChange(DisabledAutosave, documentState() == ActiveAutosave, false, NoStateChangeFlags, password,
                              type);
}

Futures::Future<Futures::Unit> DocumentInfo::enableAutoSave(bool keepChanges, const QString& password,
                                                            DocumentPasswordType type)
{
    return requestStateChange(ActiveAutosave, documentState() == DisabledAutosave, false,
                              keepChanges ? KeepChanges : DiscardChanges, password, type);
}

Futures::Future<Futures::Unit> DocumentInfo::archiveDocument(const QString& password, DocumentPasswordType type)
{
    return requestStateChange(Archived, isActive(), false, NoStateChangeFlags, password, type);
}

Futures::Future<Futures::Unit> DocumentInfo::deleteDocument(const QString& password, DocumentPasswordType type)
{
    // Allowed from every state, even Archived. Locally the entry is marked Archived, as there is
    // no separate state for deletion here.
    return requestStateChange(Archived, true, true, NoStateChangeFlags, password, type);
}

Futures::Future<Futures::Unit> DocumentInfo::saveDocumentToPersistentStorage(const QString& password,
                                                                             DocumentPasswordType type)
{
    const auto handler = documentHandler();
    if (!handler)
        return operationFailed();
    // A failed save skips this continuation and reaches the caller as a failure, so the event is
    // raised only after success.
    return handler->saveDocumentToPersistentStorage(documentId(), password, type).thenValue([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->onSavedToPersistentStorage.raise();
    });
}

Futures::Future<Futures::Unit> DocumentInfo::loadDocumentFromPersistentStorage(const QString& password,
                                                                               DocumentPasswordType type)
{
    const auto handler = documentHandler();
    return handler ? handler->loadDocumentFromPersistentStorage(documentId(), password, type) : operationFailed();
}

Futures::Future<Futures::Unit> DocumentInfo::verifyPassword(const QString& password, DocumentPasswordType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto handler = documentHandler();
    return handler ? handler->verifyPassword(documentId(), password, type) : operationFailed();
}

Futures::Future<Futures::Unit> DocumentInfo::setPassword(const QString& currentPassword, const QString& newPassword,
                                                         DocumentPasswordType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto handler = documentHandler();
    // The has-password attributes are not updated here; setPasswordStates() does that.
    return handler ? handler->setDocumentPassword(documentId(), currentPassword, newPassword, type) : operationFailed();
}

Futures::Future<Futures::Unit> DocumentInfo::setMainPassword(const QString& currentPassword, const QString& newPassword)
{
    FERROW_ASSERT_MAIN_THREAD();
    return setPassword(currentPassword, newPassword, MainPassword);
}

Futures::Future<Futures::Unit> DocumentInfo::setAccessPassword(const QString& currentPassword, const QString& newPassword)
{
    FERROW_ASSERT_MAIN_THREAD();
    return setPassword(currentPassword, newPassword, AccessPassword);
}

} // namespace Korrin
