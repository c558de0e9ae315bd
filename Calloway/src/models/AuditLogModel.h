#pragma once

#include "Calloway/rest/Request.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/AuditLog.h"
#include "accounts/User.h"
#include "futures/Future.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeindex>
#include <vector>

namespace Calloway {

class ModelHost;

// The REST model of the server's audit log, for administrators: filtered pages of events, newest first,
// with a cursor and a next-page link, and the export of every matching event into a CSV file that
// equal export requests share. Main thread only; the log is read on the database thread and the file
// written on the input/output executor.
class AuditLogModel : public DocumentModel, public std::enable_shared_from_this<AuditLogModel> {
public:
    // The file of one export, deleted when its last holder lets go.
    class ExportFile;

    AuditLogModel(ModelHost& backEnd, const Korrin::User& user, Korrin::AuditLog* auditLog);
    ~AuditLogModel() override;
    AuditLogModel(const AuditLogModel&) = delete;
    AuditLogModel& operator=(const AuditLogModel&) = delete;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    QString docId() const override { return QString(); }
    QByteArray docType() const override { return QByteArrayLiteral("audit-log"); }
    bool hasUploadingAssets() const override { return false; }
    bool hasBeenArchived() const override { return false; }
    bool hasSubscribers() const override { return !m_subscribers.empty(); }
    bool hasSubscriber(int requestId) const override { return m_subscribers.count(requestId) > 0; }
    std::set<int> subscribers() const override { return m_subscribers; }

    void getElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void subscribeElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void subscribeElement(const Request& request, std::type_index type, const QString& id,
                          const QVariantMap& parameters) override;
    void getAsset(const Request& request, std::type_index type, const QString& id) override;
    void createElement(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void setElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void deleteElement(const Request& request, std::type_index type, const QString& id,
                       const QVariantMap& parameters) override;

    // The filter parameters, in the order the next-page link repeats them.
    static const QStringList s_queryParams;

    struct Parsed {
        Korrin::AuditLog::Query query;
        Korrin::AuditLog::Pagination pagination;
    };
    // The request's filters and paging, the values percent-decoded; std::invalid_argument with the
    // refusal's text.
    static Parsed parseQuery(const QVariantMap& parameters);
    // The URL of the next page: the external URL, the route, the request's filters (decoded, then
    // percent-encoded again, so that no byte of them can end the header), the page size and the cursor.
    static QString nextPageLink(const QString& externalUrl, const QVariantMap& parameters,
                                const Korrin::AuditLog::Pagination& next);
    // One CSV record of the export, fields quoted where RFC 4180 needs it, ended by CR LF, in UTF-8.
    static QByteArray csvHeader();
    static QByteArray csvLine(const Korrin::AuditLogEvent& event);

    // The number of exports waiting for the log, across all models (tests).
    static size_t waitingExportCount() { return s_waitingForExport.size(); }

private:
    bool acceptType(const Request& request, std::type_index type);
    void refuseMethod(const Request& request, const char* method, std::type_index type, const QString& id);
    Futures::Future<std::shared_ptr<ExportFile>> exportCSV(const Korrin::AuditLog::Query& query,
                                                           const Korrin::AuditLog::Pagination& pagination,
                                                           std::shared_ptr<ExportFile> file);
    static bool isWaiting(const Korrin::AuditLog::Query& query);
    // The waiting requests of the query, taken out of the waiting table in the order they came.
    static std::vector<int> takeWaiting(const Korrin::AuditLog::Query& query);
    void onExportDone(const Korrin::AuditLog::Query& query, const std::shared_ptr<ExportFile>& file);
    void onExportFailed(const Korrin::AuditLog::Query& query, const QString& message);

    ModelHost& m_backEnd;
    Korrin::User m_user;
    Korrin::AuditLog* m_auditLog;
    std::set<int> m_subscribers;

    // Shared by every model, main thread only: the export requests waiting, by query, in arrival order,
    // and the files handed to requests that have not let them go yet.
    static std::multimap<Korrin::AuditLog::Query, int> s_waitingForExport;
    static std::map<int, std::shared_ptr<ExportFile>> s_receivedExport;
};

} // namespace Calloway
