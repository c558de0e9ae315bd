// The single-step changes of a server-index folder (create, rename, trash, delete) and the collection of the
// canvas passwords that they need.
#include "folders/ServerIndexFolder.h"

#include "folders/CopyState.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/NodeTransaction.h"

#include "ferrow/ThreadAffinity.h"
#include "futures/Promise.h"

#include <QSet>

#include <stdexcept>

namespace Brevia {

namespace {

template <typename T, typename E>
Futures::Future<T> failure(const E& error)
{
    return Futures::makeFuture<T>(error);
}

Futures::Future<Futures::Unit> renameCanvas(Korrin::DocumentConnection& connection, Quillon::CanvasDocument& canvas,
                                            const QString& title, const QByteArray& canvasId, const QString* password)
{
    Korrin::NodeTransaction transaction(connection);
    transaction.setAttributeValue(canvas.canvasName, title);
    if (password)
        transaction.useDocumentPassword(canvasId, *password);
    return transaction.commit();
}

// The answers of one password request: the map is handed over once every listed document has answered.
struct PasswordCollection
{
    Futures::Promise<ServerIndexFolder::Passwords> promise;
    ServerIndexFolder::Passwords passwords;
    QSet<QByteArray> waiting;
    std::shared_ptr<CopyState> state;
};

} // namespace

Futures::Future<std::shared_ptr<Folder>> ServerIndexFolder::createSubfolder(const QString& title)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<Korrin::DocumentConnection> connection = m_node ? m_node->documentConnection() : nullptr;
    if (!connection)
        return failure<std::shared_ptr<Folder>>(std::runtime_error("Folder not found"));
    const QString name = title.isEmpty() ? title : makeUniqueName(*m_node, Entry::FolderEntry, title, NumberedName, nullptr);
    auto* folder = new Quillon::ServerIndexFolder();
    folder->initName();
    if (!name.isEmpty())
        folder->folderName.setValue(name, Ostrel::Attribute::EXPLICIT);
    const QString id = QString::fromUtf8(folder->name());
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*connection);
        m_node->addAttribute(folder);
        transaction.addNode(*folder, *m_node);
        return transaction.commit();
    }();
    auto self = std::static_pointer_cast<ServerIndexFolder>(shared_from_this());
    return std::move(committed).thenValue([self, id](Futures::Unit) { return self->subfolder(id, false); });
}

Futures::Future<Futures::Unit> ServerIndexFolder::changeTitle(const QString& id, const QString& title,
                                                              const PasswordRequestCallback& passwordRequest)
{
    FERROW_ASSERT_MAIN_THREAD();
    const boost::optional<Entry> found = entry(id);
    if (!found)
        return failure<Futures::Unit>(std::invalid_argument("Entry not found"));
    if (found->type == Entry::CanvasEntry)
        return changeDocumentTitle(dynamic_cast<Quillon::CanvasDocument*>(*found->element), title, passwordRequest,
                                   nullptr);
    if (found->type != Entry::FolderEntry)
        return Futures::makeFuture();
    const std::shared_ptr<Korrin::DocumentConnection> connection = m_node ? m_node->documentConnection() : nullptr;
    auto* folder = dynamic_cast<Quillon::ServerIndexFolder*>(*found->element);
    if (!connection || !folder)
        return failure<Futures::Unit>(std::runtime_error("Folder not found"));
    Korrin::NodeTransaction transaction(*connection);
    transaction.setAttributeValue(folder->folderName, title);
    return transaction.commit();
}

Futures::Future<Futures::Unit> ServerIndexFolder::changeDocumentTitle(Quillon::CanvasDocument* canvas,
                                                                      const QString& title,
                                                                      const PasswordRequestCallback& passwordRequest,
                                                                      const std::shared_ptr<CopyState>& state)
{
    const std::shared_ptr<Korrin::DocumentConnection> connection = canvas ? canvas->documentConnection() : nullptr;
    if (!connection)
        return failure<Futures::Unit>(std::runtime_error("Connection failed"));
    const QByteArray canvasId = canvas->canvasId();
    if (!canvas->hasMainPassword.value())
        return renameCanvas(*connection, *canvas, title, canvasId, nullptr);
    if (state && state->hasPassword(canvasId)) {
        const QString password = state->password(canvasId);
        return renameCanvas(*connection, *canvas, title, canvasId, &password);
    }
    // A protected canvas without its password would be refused by the server: the rename fails here.
    if (!passwordRequest)
        return failure<Futures::Unit>(std::runtime_error("No password given"));
    auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
    Futures::Future<Futures::Unit> result = promise->getFuture();
    const Ostrel::WeakNodePtrT<Quillon::CanvasDocument> weakCanvas(canvas);
    passwordRequest({canvas->documentInfo()},
                    [promise, title, state, weakCanvas, connection](const std::shared_ptr<Korrin::DocumentInfo>& info,
                                                                   PasswordResponseType response, const QString& password,
                                                                   Korrin::DocumentPasswordType) {
                        if (promise->isFulfilled())
                            return;
                        if (response != PasswordGiven) {
                            promise->setException(std::runtime_error("No password given"));
                            return;
                        }
                        Quillon::CanvasDocument* target = *weakCanvas;
                        if (!target) {
                            promise->setValue(Futures::Unit{});
                            return;
                        }
                        const QByteArray documentId = info ? info->documentId() : target->canvasId();
                        if (state && !state->hasPassword(documentId))
                            state->addPassword(documentId, password);
                        renameCanvas(*connection, *target, title, documentId, &password)
                            .thenTry([promise](Futures::Try<Futures::Unit>&& outcome) { promise->setTry(std::move(outcome)); });
                    });
    return result;
}

Futures::Future<Futures::Unit> ServerIndexFolder::moveToTrash(Korrin::Element* element,
                                                              const PasswordRequestCallback& passwordRequest,
                                                              const std::shared_ptr<CopyState>& state)
{
    return removeNode(element, passwordRequest, state, Removal::Trash);
}

Futures::Future<Futures::Unit> ServerIndexFolder::deleteNode(Korrin::Element* element,
                                                             const PasswordRequestCallback& passwordRequest,
                                                             const std::shared_ptr<CopyState>& state)
{
    return removeNode(element, passwordRequest, state, Removal::Delete);
}

Futures::Future<Futures::Unit> ServerIndexFolder::removeNode(Korrin::Element* element,
                                                             const PasswordRequestCallback& passwordRequest,
                                                             const std::shared_ptr<CopyState>& state, Removal removal)
{
    const Ostrel::WeakNodePtrT<Korrin::Element> weakElement(element);
    return collectPasswords(element, passwordRequest, state)
        .thenValue([weakElement, removal](Passwords passwords) -> Futures::Future<Futures::Unit> {
            Korrin::Element* target = *weakElement;
            if (!target)
                return Futures::makeFuture();
            const std::shared_ptr<Korrin::DocumentConnection> connection = target->documentConnection();
            if (!connection)
                return failure<Futures::Unit>(std::runtime_error("Connection failed"));
            Quillon::ServerIndexFolder* trash = nullptr;
            if (removal == Removal::Trash) {
                Quillon::ServerIndex* index = Quillon::ServerIndex::root(target);
                trash = index ? index->trash() : nullptr;
                if (!trash)
                    return failure<Futures::Unit>(std::runtime_error("Failed to find trash folder"));
            }
            Korrin::NodeTransaction transaction(*connection);
            transaction.useDocumentPasswords(std::move(passwords));
            if (trash)
                transaction.reparentNode(*target, trash);
            else
                transaction.deleteNode(*target);
            return transaction.commit();
        });
}

Futures::Future<Futures::Unit> ServerIndexFolder::eraseEntryRecursively(const QString& id, DeleteType deleteType,
                                                                        const PasswordRequestCallback& passwordRequest)
{
    FERROW_ASSERT_MAIN_THREAD();
    const boost::optional<Entry> found = entry(id);
    if (!found)
        return failure<Futures::Unit>(std::invalid_argument((id.toUtf8() + " not found").toStdString()));
    Korrin::Element* element = *found->element;
    if (isTrashOrInsideTrash())
        return deleteNode(element, nullptr, nullptr);
    if (deleteType == DeletePermanently)
        return deleteNode(element, passwordRequest, nullptr);
    return moveToTrash(element, passwordRequest, nullptr);
}

void ServerIndexFolder::forEachCanvas(Ostrel::Node* node, const std::function<void(Quillon::CanvasDocument*)>& function)
{
    if (auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(node))
        function(canvas);
    for (Ostrel::Attribute* child : node->attributes()) {
        if (auto* childNode = dynamic_cast<Ostrel::Node*>(child))
            forEachCanvas(childNode, function);
    }
}

Futures::Future<ServerIndexFolder::Passwords> ServerIndexFolder::collectPasswords(
    Korrin::Element* element, const PasswordRequestCallback& passwordRequest, const std::shared_ptr<CopyState>& state)
{
    Passwords passwords;
    QList<std::shared_ptr<Korrin::DocumentInfo>> wanted;
    QSet<QByteArray> waiting;
    if (element) {
        forEachCanvas(element, [&](Quillon::CanvasDocument* canvas) {
            if (!canvas->hasMainPassword.value())
                return;
            const QByteArray id = canvas->canvasId();
            if (state && state->hasPassword(id))
                passwords.insert(id, state->password(id));
            else if (canvas->documentInfo() && !waiting.contains(id)) {
                wanted.append(canvas->documentInfo());
                waiting.insert(id);
            }
        });
    }
    if (wanted.isEmpty() || !passwordRequest)
        return Futures::makeFuture(std::move(passwords));
    auto collection = std::make_shared<PasswordCollection>();
    collection->passwords = std::move(passwords);
    collection->waiting = std::move(waiting);
    collection->state = state;
    Futures::Future<Passwords> result = collection->promise.getFuture();
    passwordRequest(wanted, [collection](const std::shared_ptr<Korrin::DocumentInfo>& info,
                                         PasswordResponseType response, const QString& password,
                                         Korrin::DocumentPasswordType) {
        if (collection->promise.isFulfilled())
            return;
        if (response != PasswordGiven) {
            collection->promise.setException(std::runtime_error("No password given"));
            return;
        }
        const QByteArray id = info ? info->documentId() : QByteArray();
        if (collection->state && !collection->state->hasPassword(id))
            collection->state->addPassword(id, password);
        collection->passwords.insert(id, password);
        // Counted per distinct document: a second answer for one document does not stand in for another.
        collection->waiting.remove(id);
        if (collection->waiting.isEmpty())
            collection->promise.setValue(collection->passwords);
    });
    return result;
}

} // namespace Brevia
