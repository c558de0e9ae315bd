/*
 * Turns document records into bound statements on "documents" and its password tables, after each
 * method has checked that it runs on the connection's thread. Inserting writes the document row
 * first and then hands each password that is set to savePassword; removing reads the stored root
 * id, lets PsqlNodeRows delete the tree, and then clears the rows keyed by the document id. No
 * transaction is opened here, so in autocommit mode the statements that ran before a failure keep
 * their effect. The small helpers decide how an unset value is stored: as a typed NULL or as empty
 * text.
 */
#include "storage/sql/PsqlDocumentRows.h"

#include "core/DocumentPasswordTypeNames.h"
#include "core/DocumentStateNames.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeRows.h"
#include "sql/SqlHelpers.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

namespace Korrin {

namespace {

// A null array becomes a NULL of string type, while an empty but non-null one stays an empty text,
// so callers must keep the two apart. The conversion to QString matters because the PostgreSQL
// driver would write a QByteArray as bytea, not as text.
QVariant text(const QByteArray& bytes)
{
    return bytes.isNull() ? QVariant(QVariant::String) : QVariant(QString::fromUtf8(bytes));
}

// Never NULL: an unset password field is stored as an empty text.
QVariant plainText(const QByteArray& bytes)
{
    return bytes.isNull() ? QVariant(QStringLiteral("")) : QVariant(QString::fromUtf8(bytes));
}

// An invalid time becomes a NULL that still carries the date-time type.
QVariant dateTime(const QDateTime& time)
{
    return time.isValid() ? QVariant(time) : QVariant(QVariant::DateTime);
}

// Runs one statement with its values bound by name.
bool run(PsqlConnection& connection, const QString& sql, std::initializer_list<std::pair<const char*, QVariant>> values,
         const char* function)
{
    // The line number handed to execSql is this helper's own for every caller, so the function
    // argument is what tells the callers apart.
    QSqlQuery query(connection.database());
    query.prepare(sql);
    for (const auto& [name, value] : values)
        query.bindValue(QString::fromLatin1(name), value);
    return execSql(query, "PsqlDocumentRows", __LINE__, function);
}

} // namespace

// True says that the document row went in; the results of the password calls after it do not
// change the answer.
bool PsqlDocumentRows::insert(PsqlConnection& connection, const Document& document)
{
    FERROW_ASSERT_THREAD(connection);
    if (!connection.database().driver()) {
        Ferrow::Trace::error("DocumentStoragePSQL::addDocumentToStorage # driver is null");
        return false;
    }
    // Looking the id up first gives a taken id its own error message and leaves before anything is
    // written, passwords included.
    QSqlQuery exists(connection.database());
    exists.prepare(QStringLiteral("SELECT * FROM documents WHERE id = :id;"));
    exists.bindValue(QStringLiteral(":id"), text(document.id));
    if (!execSql(exists, "PsqlDocumentRows", __LINE__, "addDocumentToStorage"))
        return false;
    if (exists.next()) {
        Ferrow::Trace::error("DocumentStoragePSQL::addDocumentToStorage # Document %s already exists",
                             document.id.constData());
        return false;
    }
    // Name and state fall back to empty text, whereas a null type, id or root id is bound as NULL.
    // The version travels as decimal text, so 3 is bound as "3", and the size as an unsigned
    // 64-bit value.
    if (!run(connection,
             QStringLiteral("INSERT INTO documents (name,type,version,id,state,created,modified,size,root_node_id) "
                            "VALUES (:name,:type,:version,:id,:state,:created,:modified,:size,:root)"),
             {{":name", document.name.isNull() ? QStringLiteral("") : document.name},
              {":type", text(document.type)},
              {":version", QString::number(document.version)},
              {":id", text(document.id)},
              {":state", document.state.isNull() ? QStringLiteral("") : document.state},
              {":created", dateTime(document.created)},
              {":modified", dateTime(document.modified)},
              {":size", QVariant::fromValue<qulonglong>(document.size)},
              {":root", text(document.rootNodeId)}},
             "addDocumentToStorage"))
        return false;
    // A record with an empty hash counts as not set and is skipped, so a document without
    // passwords gets neither a password row nor a change row here. Both passwords share one row
    // per document: the first call creates it and the second finds it.
    if (!document.mainPassword.hash.isEmpty())
        savePassword(connection, document.id, document.mainPassword, MainPassword);
    if (!document.accessPassword.hash.isEmpty())
        savePassword(connection, document.id, document.accessPassword, AccessPassword);
    return true;
}

bool PsqlDocumentRows::updateState(PsqlConnection& connection, const QByteArray& id, const QString& state)
{
    FERROW_ASSERT_THREAD(connection);
    return run(connection, QStringLiteral("UPDATE documents SET state = :state WHERE id = :id"),
               {{":state", state}, {":id", text(id)}}, "updateDocumentState");
}

// The placeholders are positional, so the bind indexes 0, 1 and 2 must follow the order of the
// question marks in the text. An invalid modified time clears the stored one to NULL.
bool PsqlDocumentRows::updateMetadata(PsqlConnection& connection, const QByteArray& id, uint64_t size,
                                      const QDateTime& modified)
{
    FERROW_ASSERT_THREAD(connection);
    QSqlQuery* query = connection.queries().query("UPDATE documents SET size = ?, modified = ? WHERE id = ?");
    query->bindValue(0, QVariant::fromValue<qulonglong>(size));
    query->bindValue(1, dateTime(modified));
    query->bindValue(2, text(id));
    return execSql(*query, "PsqlDocumentRows", __LINE__, "updateDocumentMetadata");
}

bool PsqlDocumentRows::updateName(PsqlConnection& connection, const QByteArray& id, const QString& name)
{
    FERROW_ASSERT_THREAD(connection);
    if (!run(connection, QStringLiteral("UPDATE documents SET name = :name WHERE id = :id"),
             {{":name", name}, {":id", text(id)}}, "saveDocumentName"))
        return false;
    Ferrow::Trace::info("DocumentStoragePSQL::saveDocumentName # %s Name saved: \"%s\"", id.constData(),
                        name.toUtf8().constData());
    return true;
}

// A null root id is stored as NULL, which remove and PsqlNodeRows::deleteUnreferencedNodes both
// test for and take as a document without a tree.
bool PsqlDocumentRows::updateRootNode(PsqlConnection& connection, const QByteArray& id, const QByteArray& rootNodeId)
{
    FERROW_ASSERT_THREAD(connection);
    QSqlQuery query(connection.database());
    query.prepare(QStringLiteral("UPDATE documents SET root_node_id = ? WHERE id = ?"));
    query.addBindValue(text(rootNodeId));
    query.addBindValue(text(id));
    return execSql(query, "PsqlDocumentRows", __LINE__, "setDocumentRootNode");
}

// Keeps going after a failed step so that as many rows as possible are removed, and returns false
// if any step failed. A document that has no row, or no root id, is not an error: the tree step is
// skipped and the deletions below simply match nothing.
bool PsqlDocumentRows::remove(PsqlConnection& connection, const QByteArray& id)
{
    FERROW_ASSERT_THREAD(connection);
    bool ok = true;
    // This has to run before the loop below, since the "documents" row is the place the root id is
    // read from.
    QSqlQuery root(connection.database());
    root.prepare(QStringLiteral("SELECT root_node_id FROM documents WHERE id = :id"));
    root.bindValue(QStringLiteral(":id"), text(id));
    if (!execSql(root, "PsqlDocumentRows", __LINE__, "deleteDocument"))
        ok = false;
    else if (root.next() && !root.isNull(0))
        ok = PsqlNodeRows::deleteSubtree(connection, root.value(0).toByteArray());
    root.finish();
    for (const char* table : {"documents", "document_auxiliary_assets", "document_referenced_assets",
                              "document_password_changes", "document_passwords"}) {
        // The document's own table is keyed by "id", the side tables by "document_id".
        const QString column = qstrcmp(table, "documents") == 0 ? QStringLiteral("id") : QStringLiteral("document_id");
        // The call stands to the left of && on purpose: with ok first, one failure would
        // short-circuit and skip the remaining tables.
        ok = run(connection, QStringLiteral("DELETE FROM %1 WHERE %2 = :id").arg(QLatin1String(table), column),
                 {{":id", text(id)}}, "deleteDocument")
            && ok;
    }
    return ok;
}

bool PsqlDocumentRows::clear(PsqlConnection& connection)
{
    FERROW_ASSERT_THREAD(connection);
    if (!connection.database().driver()) {
        Ferrow::Trace::error("DocumentStoragePSQL::clearStorage # driver is null");
        return false;
    }
    // The node rows are deleted only when the first statement succeeded. Deleting from "nodes"
    // also covers the tables that inherit from it, as PostgreSQL includes them unless ONLY is
    // given.
    return run(connection, QStringLiteral("DELETE FROM documents"), {}, "clearStorage")
        && run(connection, QStringLiteral("DELETE FROM nodes"), {}, "clearStorage");
}

// Works in three steps: make sure the row exists, update the three columns of the given password,
// then append a change row. The other password's columns in the shared row are left as they are.
bool PsqlDocumentRows::savePassword(PsqlConnection& connection, const QByteArray& id, const Password& password,
                                    DocumentPasswordType type)
{
    FERROW_ASSERT_THREAD(connection);
    QSqlQuery exists(connection.database());
    exists.setForwardOnly(true);
    exists.prepare(QStringLiteral("SELECT main_password_salt FROM document_passwords WHERE document_id = :document_id"));
    exists.bindValue(QStringLiteral(":document_id"), text(id));
    // The selected column is irrelevant; what counts is whether a row comes back.
    const bool found = execSql(exists, "PsqlDocumentRows", __LINE__, "saveDocumentPassword") && exists.next();
    exists.finish();
    // The row must be there before the update, because an UPDATE that matches no row still
    // succeeds and would store nothing.
    if (!found) {
        QSqlQuery insert(connection.database());
        insert.prepare(QStringLiteral("INSERT INTO document_passwords (document_id) VALUES (:document_id)"));
        insert.bindValue(QStringLiteral(":document_id"), text(id));
        insert.exec();
    }
    // Any type other than MainPassword goes to the access columns. Null fields are written as
    // empty text, so clearing a password leaves empty strings and not NULL.
    const bool saved = run(connection,
            type == MainPassword
                ? QStringLiteral("UPDATE document_passwords SET (main_password_scheme,main_password_salt,main_password_hash) "
                                 "= (:scheme,:salt,:hash) WHERE document_id = :id")
                : QStringLiteral("UPDATE document_passwords SET (access_password_scheme,access_password_salt,"
                                 "access_password_hash) = (:scheme,:salt,:hash) WHERE document_id = :id"),
            {{":scheme", plainText(password.scheme)},
             {":salt", plainText(password.salt)},
             {":hash", plainText(password.hash)},
             {":id", text(id)}},
            "saveDocumentPassword");
    // Runs even when the update failed, and the two results are combined afterwards. An empty hash
    // is recorded as "clear" and any other as "change", with the time in UTC.
    const bool logged = run(connection,
            QStringLiteral("INSERT INTO document_password_changes (document_id,password_type,change_type,time) VALUES "
                           "(:id,:type,:change,:time)"),
            {{":id", text(id)},
             {":type", QString::fromUtf8(toPasswordTypeString(type))},
             {":change", password.hash.isEmpty() ? QStringLiteral("clear") : QStringLiteral("change")},
             {":time", QDateTime::currentDateTimeUtc()}},
            "saveDocumentPassword");
    return saved && logged;
}

} // namespace Korrin
