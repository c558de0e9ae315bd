// The CSV export of AuditLogModel: shared by equal requests, written page by page on the input/output
// executor into a private temporary file.
#include "Calloway/models/AuditLogModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/models/ServerLevelModels.h"

#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryFile>

#include <stdexcept>
#include <utility>

namespace Calloway {

// Gathers the audit events of a query into one CSV file and answers each request waiting for it
// with the file's path. subscribeElementList enters a request in s_waitingForExport, and the first
// one for a query starts exportCSV, which takes a page from the main thread to the input/output
// executor and back, then calls itself for the next. The outcome reaches onExportDone or
// onExportFailed, which empty the query's waiting entries. From then on s_receivedExport keeps the
// file until unsubscribe drops the request's share.
std::multimap<Korrin::AuditLog::Query, int> AuditLogModel::s_waitingForExport;
// A failed export leaves a null entry here, which unsubscribe erases in the same way.
std::map<int, std::shared_ptr<AuditLogModel::ExportFile>> AuditLogModel::s_receivedExport;

// A file in the system's temporary directory, readable and writable by the server's user only, removed
// when the last holder lets go of it.
class AuditLogModel::ExportFile {
public:
    // Creates the file with the header line; std::runtime_error naming the file when that fails.
    ExportFile()
    {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/audit-log-XXXXXX.csv"));
        // Without this the file would be deleted when the local object goes out of scope at the
        // end of the constructor.
        file.setAutoRemove(false);
        if (!file.open())
            throw std::runtime_error(
                QStringLiteral("Can't create the export file %1: %2").arg(file.fileTemplate(), file.errorString())
                    .toStdString());
        // The real name exists only after open(), which fills in the XXXXXX; the message above
        // therefore names the template.
        m_path = file.fileName();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file.write(csvHeader()) < 0) {
            // ~ExportFile does not run when the constructor throws, so the file has to be removed
            // here.
            file.remove();
            throw std::runtime_error(
                QStringLiteral("Can't write the export file %1: %2").arg(m_path, file.errorString()).toStdString());
        }
    }
    ~ExportFile() { QFile::remove(m_path); }
    // A copy would delete the same path while the other object still uses it; sharing goes through
    // shared_ptr instead.
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    const QString& path() const { return m_path; }
    // Opens and closes the file on each call, so no handle stays open between pages. A short write
    // counts as a failure too.
    void append(const QByteArray& bytes)
    {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
            throw std::runtime_error(
                QStringLiteral("Can't write the export file %1: %2").arg(m_path, file.errorString()).toStdString());
    }

private:
    QString m_path;
};

namespace {

// A field as RFC 4180 wants it: in double quotes, inner quotes doubled, when it holds a comma, a quote or
// a line break.
QByteArray csvField(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    // Inner quotes are doubled before the outer ones are added, or those would be doubled as well:
    // a"b,c becomes "a""b,c".
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

} // namespace

QByteArray AuditLogModel::csvHeader()
{
    return QByteArrayLiteral("ID,AuthorID,IP,Created,TargetType,TargetID,Action,Details\r\n");
}

QByteArray AuditLogModel::csvLine(const Korrin::AuditLogEvent& event)
{
    // toString() gives an empty string for a missing or non-string value, so a record still has
    // the header's eight columns.
    const QJsonObject json = event.toJson();
    QByteArray line;
    line += QByteArray::number(event.id) + ',';
    line += QByteArray::number(event.authorId) + ',';
    line += csvField(json.value(QStringLiteral("ip_address")).toString()) + ',';
    line += csvField(json.value(QStringLiteral("created_at")).toString()) + ',';
    line += csvField(json.value(QStringLiteral("target_type")).toString()) + ',';
    line += csvField(event.target.id ? *event.target.id : QStringLiteral("N/A")) + ',';
    line += csvField(event.action) + ',';
    line += csvField(event.details) + "\r\n";
    return line;
}

bool AuditLogModel::isWaiting(const Korrin::AuditLog::Query& query)
{
    return s_waitingForExport.find(query) != s_waitingForExport.end();
}

// Copies the ids out before erasing the entries, so callers can send replies without iterating
// over the shared table.
std::vector<int> AuditLogModel::takeWaiting(const Korrin::AuditLog::Query& query)
{
    std::vector<int> ids;
    const auto [begin, end] = s_waitingForExport.equal_range(query);
    for (auto it = begin; it != end; ++it)
        ids.push_back(it->second);
    s_waitingForExport.erase(begin, end);
    return ids;
}

void AuditLogModel::subscribeElementList(const Request& request, std::type_index type, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    Parsed parsed;
    try {
        parsed = parseQuery(parameters);
    } catch (const std::invalid_argument& e) {
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "%s", e.what());
        m_backEnd.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QString::fromUtf8(e.what()));
        return;
    }
    // Reached only once the filters have parsed, so a refused request does not become a
    // subscriber.
    m_subscribers.insert(request.requestId);
    // Must be asked before the emplace below, which would make any query look as if it were
    // running. If requests 7 and 9 have equal filters, 7 starts the export and 9 only waits.
    const bool running = isWaiting(parsed.query);
    s_waitingForExport.emplace(parsed.query, request.requestId);
    if (running)
        return;
    // Starts with default paging and no file; the request's own page size and cursor are not used.
    exportCSV(parsed.query, {}, nullptr)
        .via(m_backEnd.mainThreadExecutor())
        .thenTry([use = ModelUse<AuditLogModel>(*this),
                  query = parsed.query](Futures::Try<std::shared_ptr<ExportFile>>&& result) {
            if (result.hasValue()) {
                use->onExportDone(query, result.value());
                return;
            }
            // Null when the thrown object is not a std::exception, hence the fixed text.
            const auto* e = result.exception().get_exception();
            use->onExportFailed(query, e ? QString::fromUtf8(e->what()) : QStringLiteral("Export failed"));
        });
}

// Writes one page and chains the next through the returned future, handing on the same file: three
// pages mean three nested calls and one result. A throw in any step skips the remaining thenValue
// steps and ends in the thenTry of subscribeElementList.
Futures::Future<std::shared_ptr<AuditLogModel::ExportFile>> AuditLogModel::exportCSV(
    const Korrin::AuditLog::Query& query, const Korrin::AuditLog::Pagination& pagination,
    std::shared_ptr<ExportFile> file)
{
    if (!m_auditLog)
        return Futures::makeFuture<std::shared_ptr<ExportFile>>(std::runtime_error("No audit log"));
    auto* io = Ferrow::BGThreadExecutor::instanceIo().get();
    return m_auditLog->select(query, pagination)
        .via(m_backEnd.mainThreadExecutor())
        .thenValue([query](Korrin::AuditLog::Response response) {
            // Nobody waits any more: the export stops before this page is written.
            if (!isWaiting(query))
                throw std::runtime_error("The export was abandoned");
            return response;
        })
        .via(io)
        .thenValue([file = std::move(file)](Korrin::AuditLog::Response response) mutable {
            // Created even when the first page has no events, so a query that matches nothing
            // still yields a file with the header line.
            if (!file)
                file = std::make_shared<ExportFile>();
            QByteArray lines;
            for (const auto& event : response.events)
                lines += csvLine(event);
            if (!lines.isEmpty())
                file->append(lines);
            return std::make_pair(file, response.next);
        })
        // The next page is asked for on the main thread, where the server's shutdown also runs, so that no
        // page is read from a log that is gone.
        .via(m_backEnd.mainThreadExecutor())
        .thenValue([use = ModelUse<AuditLogModel>(*this), query](
                       std::pair<std::shared_ptr<ExportFile>, Korrin::AuditLog::Pagination> written) {
            // Another page follows only when both the page size and the cursor are set; otherwise
            // the file is complete.
            if (written.second.perPage && written.second.cursor)
                return use->exportCSV(query, written.second, written.first);
            return Futures::makeFuture(written.first);
        });
}

void AuditLogModel::onExportDone(const Korrin::AuditLog::Query& query, const std::shared_ptr<ExportFile>& file)
{
    const std::vector<int> ids = takeWaiting(query);
    // Every request holds its share before the first message goes out, so an unsubscribe that
    // follows a message finds the entry to erase.
    for (int requestId : ids)
        s_receivedExport[requestId] = file;
    for (int requestId : ids) {
        m_backEnd.sendJson(requestId, QJsonObject{{"msg", file->path()}});
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QString());
    }
}

void AuditLogModel::onExportFailed(const Korrin::AuditLog::Query& query, const QString& message)
{
    const std::vector<int> ids = takeWaiting(query);
    for (int requestId : ids) {
        s_receivedExport[requestId] = nullptr;
        m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR, message);
    }
}

void AuditLogModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_subscribers.erase(requestId))
        return;
    // The table is keyed by query, so finding a request id takes a walk over all entries.
    for (auto it = s_waitingForExport.begin(); it != s_waitingForExport.end(); ++it) {
        if (it->second == requestId) {
            // The erased iterator can't be advanced, and a waiting request has no received file
            // yet, so the method ends here.
            s_waitingForExport.erase(it);
            return;
        }
    }
    s_receivedExport.erase(requestId);
}

} // namespace Calloway
