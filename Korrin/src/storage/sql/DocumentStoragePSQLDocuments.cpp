// Document records, passwords, whole-document rewrites and referenced assets.
#include "storage/sql/DocumentStoragePSQL.h"

#include "core/DocumentStateNames.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "storage/sql/DocumentStoragePSQL_p.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlDocumentRows.h"
#include "storage/sql/PsqlReferencedAssets.h"
#include "storage/sql/PsqlStoreHost.h"
#include "sql/SqlHelpers.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <stdexcept>

namespace Korrin {

namespace {

// A stamp of zero or less becomes a null date, which is bound as SQL NULL. Listing the documents
// turns an invalid date back into a default stamp, so an unset time survives the round trip.
QDateTime dateTime(Ferrow::TimeStamp stamp)
{
    return stamp.raw() > 0 ? stamp.asQDateTime() : QDateTime();
}

PsqlDocumentRows::Password passwordRecord(const ServerDocumentPassword& password)
{
    return {password.scheme(), password.salt(), password.hash()};
}

QString stateText(DocumentState state)
{
    return QString::fromUtf8(toStateString(state));
}

// The statements of a rewrite inside one transaction; anything failing rolls all of it back, so the
// stored document stays as it was. Returns whether it was committed.
bool rewriteDocument(PsqlConnection& connection, const QByteArray& id, const std::vector<PsqlWritePipeline::Write>& writes)
{
    const bool committed = connection.inTransaction(
        [&] {
            // PostgreSQL applies a DELETE on a parent table to the tables that inherit from it, so
            // this one statement removes the document's rows from the table of every node type. It
            // has to come before the writes, which insert the same nodes under their old ids
            // again.
            QSqlQuery clear(connection.database());
            clear.prepare(QStringLiteral("DELETE FROM nodes WHERE document_id = :doc_id"));
            clear.bindValue(QStringLiteral(":doc_id"), psqlText(id));
            // When the delete fails, && skips the writes and the false result makes the
            // transaction roll back.
            return execSql(clear, "DocumentStoragePSQL", __LINE__, "saveDocumentToStorage")
                && PsqlWritePipeline::runInTransaction(connection, writes);
        },
        "saveDocumentToStorage");
    if (!committed)
        Ferrow::Trace::error("DocumentStoragePSQL::saveDocumentToStorage # Rewriting document %s failed, kept the stored one",
                             id.constData());
    return committed;
}

} // namespace

void DocumentStoragePSQL::clearStorage()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!connected())
        return;
    // addTask sends the writes of an open group first, so they are in the tables before the clear
    // runs and are removed with the rest.
    addTask([connection = m_connection] {
        connection->runStoreWrite([&] {
            return connection->inTransaction([&] { return PsqlDocumentRows::clear(*connection); }, "clearStorage");
        });
    });
}

void DocumentStoragePSQL::addDocumentToStorage(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!document || !connected())
        return;
    const std::shared_ptr<ServerNode>& root = document->rootNode();
    // Listing skips a stored document whose root id is empty, so a record without one would never
    // come back after a restart.
    if (!root || root->guid.isEmpty()) {
        Ferrow::Trace::error("DocumentStoragePSQL::addDocumentToStorage # Document has no root node");
        return;
    }
    // Everything the insert needs is copied here on the main thread. The task later works on this
    // row alone and does not touch the live document, which may have changed or gone by then.
    PsqlDocumentRows::Document row;
    row.id = document->id();
    row.name = document->name();
    row.type = document->documentType();
    row.version = document->version();
    row.state = stateText(document->documentState());
    row.created = dateTime(document->createdTimestamp());
    row.modified = dateTime(document->modifiedTimestamp());
    row.size = document->size();
    row.rootNodeId = root->guid;
    row.mainPassword = passwordRecord(document->passwords().password(MainPassword));
    row.accessPassword = passwordRecord(document->passwords().password(AccessPassword));
    addTask([weak = weak_from_this(), connection = m_connection, row] {
        if (!weak.lock())
            return;
        // The counter goes up after runStoreWrite reports success, so an insert that was rolled
        // back is not counted.
        if (connection->runStoreWrite([&] {
                return connection->inTransaction([&] { return PsqlDocumentRows::insert(*connection, row); },
                                                 "addDocumentToStorage");
            }))
            ++DocumentStoragePSQLCounters::documentAdditions;
    });
}

void DocumentStoragePSQL::updateDocumentState(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!document || !connected())
        return;
    // The state is turned into text at the time of the call. Two quick changes therefore queue two
    // tasks, each with its own state, and the later one wins.
    addTask([connection = m_connection, id = document->id(), state = stateText(document->documentState())] {
        connection->runStoreWrite([&] { return PsqlDocumentRows::updateState(*connection, id, state); });
    });
}

void DocumentStoragePSQL::updateDocumentMetadata(ServerDocument& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!connected())
        return;
    // Size and modification time are taken together on the main thread, so the stored pair belongs
    // to one moment of the document.
    addTask([connection = m_connection, id = document.id(), size = document.size(),
                       modified = dateTime(document.modifiedTimestamp())] {
        connection->runStoreWrite([&] { return PsqlDocumentRows::updateMetadata(*connection, id, size, modified); });
    });
}

void DocumentStoragePSQL::saveDocumentName(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!document || !connected())
        return;
    addTask([connection = m_connection, id = document->id(), name = document->name()] {
        connection->runStoreWrite([&] { return PsqlDocumentRows::updateName(*connection, id, name); });
    });
}

void DocumentStoragePSQL::deleteDocument(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!document || !connected())
        return;
    // The id is all that the task keeps, so the caller may drop the document right after this
    // call.
    addTask([connection = m_connection, id = document->id()] {
        connection->runStoreWrite([&] {
            return connection->inTransaction([&] { return PsqlDocumentRows::remove(*connection, id); }, "deleteDocument");
        });
    });
}

void DocumentStoragePSQL::saveDocumentToStorage(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!document || !connected())
        return;
    // Several saves during one load share a single callback: insert reports true for the first
    // one, and later ones find the id already in the set.
    if (document->isLoading()) {
        // The loaded tree replaces the one in memory, so the save writes that tree once the load ends.
        if (m_savesAfterLoad.insert(document->id()).second)
            document->runWhenLoaded([weak = weak_from_this(), weakDocument = std::weak_ptr<ServerDocument>(document),
                                     id = document->id()] {
                const std::shared_ptr<DocumentStoragePSQL> store = weak.lock();
                if (!store)
                    return;
                // The id leaves the set before the save is repeated. If the document is loading
                // again by then, the repeated call can register a new callback; with the id still
                // in the set it would be ignored.
                store->m_savesAfterLoad.erase(id);
                // The callback holds the document weakly, so a waiting save does not keep it
                // alive; if it is gone, nothing is written.
                if (const std::shared_ptr<ServerDocument> loaded = weakDocument.lock())
                    store->saveDocumentToStorage(loaded);
            });
        return;
    }
    const std::shared_ptr<ServerNode> root = document->rootNode();
    if (!root)
        return;
    std::vector<PsqlWritePipeline::Write> writes;
    // The root is collected without a parent, which stores NULL as its parent id. The whole tree
    // is turned into statements here, so later edits in memory cannot change this rewrite.
    collectNodeWrites(root, nullptr, writes);
    writes.push_back(rootNodeWrite(document->id(), root->guid));
    // Rows count as added once the transaction holding them is committed.
    const auto inserts = uint32_t(std::count_if(writes.begin(), writes.end(), [](PsqlWritePipeline::Write& write) {
        // Node inserts are the writes that carry a done callback. A root with two children and one
        // vector attribute gives five writes (three inserts, one array update, one root update),
        // and the count is 3. The callback is cleared because it would raise the same counter a
        // second time.
        const bool insert = bool(write.done);
        write.done = nullptr;
        return insert;
    }));
    addTask([connection = m_connection, id = document->id(), writes = std::move(writes), inserts] {
        // The counter rises by the whole number of inserts or not at all, just as the transaction
        // stores all the rows or none.
        if (connection->runStoreWrite([&] { return rewriteDocument(*connection, id, writes); }))
            DocumentStoragePSQLCounters::nodeAdditions += inserts;
    });
}

void DocumentStoragePSQL::saveDocumentPassword(const std::shared_ptr<ServerDocument>& document, DocumentPasswordType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!document || !connected())
        return;
    // The record of the requested password type is copied now; type goes along because it tells
    // savePassword which of the two passwords to write.
    addTask([weak = weak_from_this(), connection = m_connection, id = document->id(),
                       record = passwordRecord(document->passwords().password(type)), type] {
        if (!weak.lock())
            return;
        connection->runStoreWrite([&] {
            return connection->inTransaction([&] { return PsqlDocumentRows::savePassword(*connection, id, record, type); },
                                             "saveDocumentPassword");
        });
    });
}

void DocumentStoragePSQL::persistReferencedAssets(const QByteArray& documentId, const QList<QByteArray>& assetHashes)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (documentId.isEmpty() || !connected())
        return;
    addTask([connection = m_connection, documentId, assetHashes] {
        connection->runStoreWrite([&] { return PsqlReferencedAssets::replace(*connection, documentId, assetHashes); });
    });
}

Futures::Future<QList<QByteArray>> DocumentStoragePSQL::documentsWithAsset(const QByteArray& assetHash)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_host.lock())
        return Futures::makeFuture<QList<QByteArray>>(std::runtime_error("Server not found"));
    // The statement is built on the main thread from the node tables, so the task reads no member
    // of the store. The hash is searched as hex text, the form in which asset columns hold it.
    return Futures::via(m_connection.get(), [connection = m_connection, sql = m_nodeTables.selectAssetDocuments(),
                                             hash = assetHash.toHex()] {
        // An empty statement gives an empty list, without a query being run.
        if (sql.isEmpty())
            return QList<QByteArray>();
        return PsqlReferencedAssets::documentsWith(connection->queries().query(sql), hash);
    });
}

} // namespace Korrin
