/*
 * Stands in for a document store by writing down each storage call as text and saving nothing.
 * Most overrides just build a line from ids, names and numbers and hand it to record, which
 * appends it to this recorder's list and to the shared log when one is set. Loading takes two
 * steps: loadDocumentFromStorage marks the document and keeps it pending, and finishLoad later
 * supplies the root. Nothing here locks, so calls from several threads need ordering from outside.
 */
#include "RecordingDocumentStorage.h"

#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include <futures/Future.h>

#include <algorithm>

namespace TestSupport {

namespace {

// A null node becomes "-", so a line keeps its number of fields: adding canvas without a parent
// reads "addNodeToStorage canvas -".
QByteArray nodeName(const Korrin::ServerNode* node)
{
    return node ? node->name : QByteArray("-");
}

QByteArray attributeName(const Korrin::ServerAttribute& attribute)
{
    // The shared pointer is held in a local so that the parent stays alive while its name is read.
    // Without a parent, the attribute title is written as "-.title".
    const std::shared_ptr<Korrin::ServerNode> node = attribute.parentNode();
    return nodeName(node.get()) + '.' + attribute.name();
}

QByteArray withIndex(const QByteArray& call, const Korrin::ServerAttribute& attribute, uint32_t index)
{
    return call + ' ' + attributeName(attribute) + ' ' + QByteArray::number(index);
}

} // namespace

std::vector<QByteArray> RecordingDocumentStorage::calls(const QByteArray& prefix) const
{
    std::vector<QByteArray> matching;
    // This is a plain text prefix: "setAttribute" also matches setAttributeSimple and
    // setAttributeVector lines, while "setAttribute " with the trailing space picks out the first
    // kind alone. Call order is kept.
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(matching),
                 [&](const QByteArray& call) { return call.startsWith(prefix); });
    return matching;
}

void RecordingDocumentStorage::finishLoad(const std::shared_ptr<Korrin::ServerDocument>& document,
                                          const std::shared_ptr<Korrin::ServerNode>& root)
{
    // A document that is not pending passes through here unchanged, and still gets its root and a
    // cleared mark below.
    m_pendingLoads.erase(std::remove(m_pendingLoads.begin(), m_pendingLoads.end(), document), m_pendingLoads.end());
    // The root is attached before the mark is cleared, so the document does not report its load as
    // over while the root is still to come.
    document->setRootNode(root);
    document->setDataBaseLoadingInProgress(false);
}

void RecordingDocumentStorage::clearStorage()
{
    record("clearStorage");
}

void RecordingDocumentStorage::addDocumentToStorage(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    // Counts calls, not distinct documents: adding the same one twice counts two.
    ++m_documentAdditions;
    record("addDocumentToStorage " + document->id());
}

void RecordingDocumentStorage::updateDocumentState(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    // The state is written as its enum number, so expected lines change if the enum is renumbered.
    record("updateDocumentState " + document->id() + ' ' + QByteArray::number(int(document->documentState())));
}

void RecordingDocumentStorage::updateDocumentMetadata(Korrin::ServerDocument& document)
{
    record("updateDocumentMetadata " + document.id());
}

void RecordingDocumentStorage::deleteDocument(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    record("deleteDocument " + document->id());
}

void RecordingDocumentStorage::addNodeToStorage(const std::shared_ptr<Korrin::ServerNode>& node,
                                                const std::shared_ptr<Korrin::ServerNode>& parent)
{
    ++m_nodeAdditions;
    record("addNodeToStorage " + nodeName(node.get()) + ' ' + nodeName(parent.get()));
}

void RecordingDocumentStorage::updateParent(const std::shared_ptr<Korrin::ServerNode>& node)
{
    record("updateParent " + nodeName(node.get()));
}

void RecordingDocumentStorage::deleteNode(const std::shared_ptr<Korrin::ServerNode>& node)
{
    record("deleteNode " + nodeName(node.get()));
}

void RecordingDocumentStorage::setDocumentRootNode(const std::shared_ptr<Korrin::ServerDocument>& document,
                                                   const std::shared_ptr<Korrin::ServerNode>& root)
{
    record("setDocumentRootNode " + document->id() + ' ' + nodeName(root.get()));
}

void RecordingDocumentStorage::setAttribute(const std::shared_ptr<Korrin::ServerAttribute>& attribute)
{
    record("setAttribute " + attributeName(*attribute));
}

void RecordingDocumentStorage::setAttributeSimple(Korrin::ServerAttributeSimple& attribute)
{
    record("setAttributeSimple " + attributeName(attribute));
}

void RecordingDocumentStorage::setAttributeVector(Korrin::ServerAttributeVectorContainer* attribute)
{
    record("setAttributeVector " + attributeName(*attribute) + ' ' + QByteArray::number(attribute->count()));
}

void RecordingDocumentStorage::attributeVectorElementInsert(Korrin::ServerAttributeVectorContainer* attribute,
                                                            uint32_t index)
{
    // The count is read at the moment of the call, so the line also shows whether the container
    // had already changed: inserting at index 2 of three elements ends in "2 count 4" if it had,
    // and in "2 count 3" if not.
    record(withIndex("attributeVectorElementInsert", *attribute, index) + " count "
           + QByteArray::number(attribute->count()));
}

void RecordingDocumentStorage::attributeVectorElementChange(Korrin::ServerAttributeVectorContainer* attribute,
                                                            uint32_t index)
{
    record(withIndex("attributeVectorElementChange", *attribute, index));
}

void RecordingDocumentStorage::attributeVectorElementErase(Korrin::ServerAttributeVectorContainer* attribute,
                                                           uint32_t index)
{
    record(withIndex("attributeVectorElementErase", *attribute, index) + " count "
           + QByteArray::number(attribute->count()));
}

Futures::Future<Futures::Unit> RecordingDocumentStorage::listAllDocumentsFromStorage(
    const std::shared_ptr<Korrin::ServerDocuments>&)
{
    record("listAllDocumentsFromStorage");
    // The future is already complete and the documents object is left untouched, so a listing
    // finds nothing and needs no executor.
    return Futures::makeFuture(Futures::Unit());
}

void RecordingDocumentStorage::loadDocumentFromStorage(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    record("loadDocumentFromStorage " + document->id());
    // A request for a document that is already loading is recorded above, but is neither counted
    // nor queued a second time.
    if (document->isLoading())
        return;
    ++m_loads;
    document->setDataBaseLoadingInProgress(true);
    // The shared pointer keeps the document alive until finishLoad; clear empties the recorded
    // calls but not this list.
    m_pendingLoads.push_back(document);
}

void RecordingDocumentStorage::saveDocumentToStorage(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    record("saveDocumentToStorage " + document->id());
}

void RecordingDocumentStorage::saveDocumentPassword(const std::shared_ptr<Korrin::ServerDocument>& document,
                                                    Korrin::DocumentPasswordType type)
{
    // The line holds the type's number and not the password.
    record("saveDocumentPassword " + document->id() + ' ' + QByteArray::number(int(type)));
}

void RecordingDocumentStorage::saveDocumentName(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    record("saveDocumentName " + document->id());
}

void RecordingDocumentStorage::dropDocumentNodeDataFromRAM(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    record("dropDocumentNodeDataFromRAM " + document->id());
}

void RecordingDocumentStorage::persistReferencedAssets(const QByteArray& documentId, const QList<QByteArray>& assetHashes)
{
    // Sorting a copy makes the line independent of the order in which the hashes arrive: b, a is
    // written as "a,b". Duplicates stay, and an empty list leaves the line ending in a space.
    QList<QByteArray> sorted = assetHashes;
    std::sort(sorted.begin(), sorted.end());
    record("persistReferencedAssets " + documentId + ' ' + sorted.join(','));
}

Futures::Future<QList<QByteArray>> RecordingDocumentStorage::documentsWithAsset(const QByteArray& assetHash)
{
    record("documentsWithAsset " + assetHash);
    // Answers at once that no document uses the asset, whatever persistReferencedAssets was told
    // before.
    return Futures::makeFuture(QList<QByteArray>());
}

} // namespace TestSupport
