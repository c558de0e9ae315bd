// Listing the stored documents at start-up and loading a document's node tree.
#include "storage/sql/DocumentStoragePSQL.h"

#include "core/MainThreadExecutor.h"
#include "core/DocumentStateNames.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "documents/json/JSONStorageDocument.h"
#include "storage/sql/DocumentStoragePSQL_p.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlDocumentLoader.h"
#include "storage/sql/PsqlStoreHost.h"
#include "sql/SqlHelpers.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <chrono>
#include <stdexcept>

namespace Korrin {

namespace {

// The counterpart of dateTime on the writing side: NULL or an unreadable date gives a default
// stamp.
Ferrow::TimeStamp timeStamp(const QVariant& value)
{
    const QDateTime time = value.toDateTime();
    return time.isValid() ? Ferrow::TimeStamp(time) : Ferrow::TimeStamp();
}

void readPasswords(PsqlConnection& connection, ServerDocument& document)
{
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral("SELECT * FROM document_passwords WHERE document_id = :id"));
    query.bindValue(QStringLiteral(":id"), QString::fromUtf8(document.id()));
    // Without a row, or when the query fails, the new document keeps the passwords it was created
    // with, and listing goes on.
    if (!execSql(query, "DocumentStoragePSQL", __LINE__, "listAllDocumentsFromStorage") || !query.next())
        return;
    // The values are read by column name because SELECT * promises no fixed order.
    const auto field = [&query](const char* name) { return query.value(QString::fromLatin1(name)).toString().toUtf8(); };
    document.passwords().password(MainPassword).set(field("main_password_scheme"), field("main_password_salt"),
                                                    field("main_password_hash"));
    document.passwords().password(AccessPassword).set(field("access_password_scheme"), field("access_password_salt"),
                                                      field("access_password_hash"));
}

// Connection thread: every stored document with a root into the registry, one main-thread task each.
void listDocuments(DocumentStoragePSQL& store, PsqlConnection& connection, MainThreadExecutor& mainThread,
                   Brisko::TypeRegistry& registry, const std::shared_ptr<PsqlStoreHost>& host,
                   const std::shared_ptr<ServerDocuments>& documents)
{
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral("SELECT id,name,type,version,state,root_node_id,modified,created,size FROM documents;"));
    if (!execSql(query, "DocumentStoragePSQL", __LINE__, "listAllDocumentsFromStorage")) {
        // Without this table the server cannot work, so it is told to quit. quit is posted to the
        // main thread, while the exception ends this task and makes the listing future fail.
        Ferrow::Trace::error("The main documents table is missing/broken, please fix your database");
        mainThread.add([] { QCoreApplication::quit(); });
        throw std::runtime_error("Broken DB");
    }
    const std::shared_ptr<ServerDocumentHost> documentHost = host->documentHost();
    while (query.next()) {
        const QByteArray id = query.value(0).toString().toUtf8();
        const QString name = query.value(1).toString();
        const QByteArray type = query.value(2).toString().toUtf8();
        // A NULL root id also reads as an empty string, so both cases are skipped here. Such a
        // document would have no tree to load.
        if (query.value(5).toString().isEmpty()) {
            Ferrow::Trace::warning("Document %s (%s, %s) lacks root node in SQL, skipping", id.constData(),
                                   type.constData(), qPrintable(name));
            continue;
        }
        const std::shared_ptr<ServerDocumentNodeTypes> nodeTypes = documents->types().documentType(type);
        if (!nodeTypes) {
            // One document of an unknown type does not keep the others from being listed.
            Ferrow::Trace::error("DocumentStoragePSQL::listAllDocumentsFromStorage # null document type \"%s\" of "
                                 "document %s, skipping",
                                 type.constData(), id.constData());
            continue;
        }
        // The document is built completely on this thread and is not shared until the task below
        // hands it to the registry. Its nodes are not read here; loadDocumentFromStorage fetches
        // them later.
        std::shared_ptr<ServerDocument> document = ServerDocument::create(registry, documentHost);
        document->setId(id);
        document->setName(name);
        document->setDocumentType(type);
        document->setVersion(JSONStorageDocument::currentJSONVersion(type));
        bool known = false;
        const DocumentState state = toDocumentState(query.value(4).toString().toUtf8(), known);
        // The numbers follow the column order of the SELECT above: 6 is modified, 7 is created and
        // 8 is size. A change to that list has to be repeated here.
        document->setModifiedTimestamp(timeStamp(query.value(6)));
        document->setCreatedTimestamp(timeStamp(query.value(7)));
        document->setSize(query.value(8).toULongLong());
        document->setNodeTypes(nodeTypes);
        document->setDocumentState(known ? state : ActiveAutosave);
        document->setStorage(store.shared_from_this());
        // Runs one more query per document, on a query object of its own, so the outer query keeps
        // its place in the result.
        readPasswords(connection, *document);
        // Marked stored last, so that setting the metadata above wrote nothing back.
        document->setStored(true);
        // The registry's task takes the only reference, so that a document it refuses dies on the main thread.
        mainThread.add([documents, document = std::move(document)] { documents->addDocument(document, false); });
    }
}

} // namespace

Futures::Future<Futures::Unit> DocumentStoragePSQL::listAllDocumentsFromStorage(
    const std::shared_ptr<ServerDocuments>& documents)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!connected())
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("No SQL connection"));
    // Set before anything is queued. Each way out from here has to clear it again: the
    // missing-host branch, the success step and the error step all do.
    documents->setDbListingInProgress(true);
    MainThreadExecutor* mainThread = m_mainThreadExecutor.get();
    const std::shared_ptr<PsqlStoreHost> host = m_host.lock();
    if (!host) {
        // The failure is delivered through the main thread, so callers get it in the same way as a
        // failure of the listing itself, and the flag is cleared there too.
        return Futures::via(mainThread, [documents] {
            documents->setDbListingInProgress(false);
            throw std::runtime_error("Null server");
        });
    }
    // The task takes weak references to the store and the host, so a listing that waits in the
    // queue does not keep them alive. It locks both before the work and holds them until the last
    // row is read. The tasks that add documents to the registry are posted before this step
    // completes, and so before init is posted to the same executor.
    return Futures::via(m_connection.get(),
                        [weak = weak_from_this(), connection = m_connection, main = m_mainThreadExecutor,
                         weakHost = m_host, documents] {
                            const std::shared_ptr<DocumentStoragePSQL> store = weak.lock();
                            if (!store)
                                throw std::runtime_error("DocumentStorage was deleted while loading documents");
                            const std::shared_ptr<PsqlStoreHost> host = weakHost.lock();
                            if (!host)
                                throw std::runtime_error("Null server");
                            listDocuments(*store, *connection, *main, store->m_typeRegistry, host, documents);
                        })
        .via(mainThread)
        .thenValue([documents] { return documents->init(); })
        .thenValue([documents] {
            documents->setDbListingInProgress(false);
            Ferrow::Trace::info("Loaded %d documents from storage", int(documents->documents().size()));
        })
        .thenError([documents](Futures::exception_wrapper&& error) {
            // The error step clears the flag and then throws the same error again, so the caller
            // still sees the failure.
            documents->setDbListingInProgress(false);
            std::rethrow_exception(error.to_exception_ptr());
        });
}

void DocumentStoragePSQL::loadDocumentFromStorage(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    // A second request during a load is dropped, because the running load already delivers the
    // tree.
    if (!document || !connected() || document->isLoading())
        return;
    // Marked now rather than in the task, so that a save arriving while the task still waits in
    // the queue is put off until the load ends. Otherwise it would write the tree that the load is
    // about to replace.
    document->setDataBaseLoadingInProgress(true);
    // The document and every node made travel back in the main-thread task, so that the last
    // reference to any of them is dropped on the main thread, never here. The document is captured
    // as a copy of its own (not const), so that it can be moved on.
    addTask([weak = weak_from_this(), connection = m_connection, main = m_mainThreadExecutor,
             document = std::shared_ptr<ServerDocument>(document)]() mutable {
        // Copied first, because document is moved into the main-thread task below and the log line
        // at the end still needs the id.
        const QByteArray id = document->id();
        const std::shared_ptr<DocumentStoragePSQL> store = weak.lock();
        if (!store) {
            // The document must not stay marked as loading: its next use tries again.
            main->add([document = std::move(document)] { document->setDataBaseLoadingInProgress(false); });
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        // Reads the rows and builds the nodes on the connection's thread; they are attached to the
        // document in the main-thread task.
        PsqlDocumentLoader::Result loaded = PsqlDocumentLoader::load(*connection, document);
        main->add([document = std::move(document), loaded = std::move(loaded)] {
            // Without a loaded root the document keeps the tree it has and the load is not
            // counted. The root is set before the loading mark is cleared, because a save waiting
            // for the end of the load writes the tree it finds then.
            if (loaded.root) {
                ++DocumentStoragePSQLCounters::documentLoads;
                document->setRootNode(*loaded.root);
            }
            document->setDataBaseLoadingInProgress(false);
        });
        // The time covers reading the rows and building the nodes, but not the main-thread task
        // that attaches them.
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
        Ferrow::Trace::info("Loaded document %s from SQL in %.2lf seconds", id.constData(), spent.count());
    });
}

} // namespace Korrin
