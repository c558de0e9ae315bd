/*
 * Serves the audit log as pages of JSON. getElementList has parseQuery turn the request's
 * parameters into a filter and a page position, asks the log for that page, and answers on the
 * main thread once the future completes, adding a link when the log names a next page. Bad
 * parameters travel as exceptions from parseQuery to getElementList, which answers them with a
 * bad-request status. Operations on single elements, such as getElement and setElement, are
 * refused through refuseMethod.
 */
#include "Calloway/models/AuditLogModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/ServerLevelModels.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "server/KorrinServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrl>

#include <limits>
#include <stdexcept>

namespace Calloway {

namespace {

constexpr const char* kModule = "Calloway";

// Leaves parseQuery at the first bad parameter; getElementList catches exactly this exception
// type. The text is stored as UTF-8 and read back as UTF-8 there, so non-ASCII input survives in
// the message.
[[noreturn]] void refuse(const QString& text)
{
    throw std::invalid_argument(text.toStdString());
}

QDateTime parseTime(const QString& name, const QString& text)
{
    // A time without a UTC offset is taken as the server's local time, so the same text can select
    // different entries on servers in different zones.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        refuse(QStringLiteral("Can't parse %1 parameter: \"%2\". It is expected to be in ISO 8601 extended format "
                              "with milliseconds")
                   .arg(name, text));
    return time;
}

} // namespace

// The filters that a next-page link repeats, in the order it writes them. The names per_page and
// cursor are left out because nextPageLink takes their new values from the log's response. A new
// filter must be added here, or parseQuery refuses it as unknown.
const QStringList AuditLogModel::s_queryParams{QStringLiteral("created_after"), QStringLiteral("created_before"),
                                               QStringLiteral("target_type"), QStringLiteral("target_id"),
                                               QStringLiteral("author_id")};

AuditLogModel::AuditLogModel(ModelHost& backEnd, const Korrin::User& user, Korrin::AuditLog* auditLog)
    : m_backEnd(backEnd), m_user(user), m_auditLog(auditLog)
{
}

AuditLogModel::~AuditLogModel()
{
    for (int requestId : m_subscribers) {
        // Only entries with this model's request ids are taken out. The loop steps on with the
        // iterator that erase returns, since the erased one is no longer valid.
        for (auto it = s_waitingForExport.begin(); it != s_waitingForExport.end();) {
            it = it->second == requestId ? s_waitingForExport.erase(it) : std::next(it);
        }
        s_receivedExport.erase(requestId);
    }
}

AuditLogModel::Parsed AuditLogModel::parseQuery(const QVariantMap& parameters)
{
    // QVariantMap iterates in ascending key order, so the first unknown name is the one that sorts first.
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        if (!s_queryParams.contains(it.key()) && it.key() != QLatin1String("per_page") &&
            it.key() != QLatin1String("cursor"))
            refuse(QStringLiteral("Unsupported query parameter: %1").arg(it.key()));
    }
    Parsed parsed;
    // Keeps an absent parameter apart from an empty one: without target_id there is no such
    // filter, while an empty target_id sets the filter to the empty text.
    auto text = [&parameters](const char* name) -> std::optional<QString> {
        const auto it = parameters.find(QLatin1String(name));
        if (it == parameters.end())
            return std::nullopt;
        return it->toString();
    };
    if (const auto value = text("created_after"))
        parsed.query.createdAfter = parseTime(QStringLiteral("created_after"), *value);
    if (const auto value = text("created_before"))
        parsed.query.createdBefore = parseTime(QStringLiteral("created_before"), *value);
    if (const auto value = text("target_type")) {
        // None doubles as the parser's "not recognized" result, so it can't be asked for as a
        // filter.
        const auto type = Korrin::AuditEntryTarget::parseType(*value);
        if (type == Korrin::AuditEntryTarget::Type::None)
            refuse(QStringLiteral("%1 is not a valid value for target_type").arg(*value));
        parsed.query.targetType = type;
    }
    if (const auto value = text("target_id"))
        parsed.query.targetId = *value;
    if (const auto value = text("author_id")) {
        bool ok = false;
        // Read as 64 bits so that the range can be checked before the value is narrowed. For
        // example, 3000000000 parses but exceeds 2147483647 and is refused as not an integer,
        // while -5 passes this check and gets the message about negative numbers below.
        const qlonglong author = value->toLongLong(&ok);
        if (!ok || author > std::numeric_limits<int32_t>::max() || author < std::numeric_limits<int32_t>::min())
            refuse(QStringLiteral("author_id \"%1\" is not an integer").arg(*value));
        if (author < 0)
            refuse(QStringLiteral("author_id %1 should be non-negative").arg(author));
        parsed.query.authorId = int32_t(author);
    }
    if (const auto value = text("per_page")) {
        bool ok = false;
        // Negative numbers and values above 4294967295 already fail here. The largest value that
        // parses, 4294967295, is lowered to 4294967294 below, so that one row more still fits in
        // 32 bits.
        const uint perPage = value->toUInt(&ok);
        if (!ok)
            refuse(QStringLiteral("per_page %1 is not an unsigned integer").arg(*value));
        // An empty page would link to itself for ever.
        if (perPage == 0)
            refuse(QStringLiteral("per_page must be greater than 0"));
        // The log reads one row more than the page; the largest size is read as "all".
        parsed.pagination.perPage = std::min<uint32_t>(perPage, std::numeric_limits<uint32_t>::max() - 1);
    }
    if (const auto value = text("cursor")) {
        bool ok = false;
        const uint cursor = value->toUInt(&ok);
        if (!ok)
            refuse(QStringLiteral("cursor %1 is not an unsigned integer").arg(*value));
        // Relies on per_page having been read above, so the two blocks must keep this order. A
        // cursor of 0 is accepted.
        if (!parsed.pagination.perPage)
            refuse(QStringLiteral("per_page is mandatory with cursor"));
        parsed.pagination.cursor = cursor;
    }
    return parsed;
}

// With author_id 7 in the parameters and a next position of 50 per page at cursor 100, the
// external URL is followed by /api/v1/audit-log?author_id=7&per_page=50&cursor=100.
QString AuditLogModel::nextPageLink(const QString& externalUrl, const QVariantMap& parameters,
                                    const Korrin::AuditLog::Pagination& next)
{
    QString url = externalUrl + QStringLiteral("/api/v1/audit-log");
    bool first = true;
    auto append = [&](const QString& name, const QString& value) {
        url += first ? QLatin1Char('?') : QLatin1Char('&');
        first = false;
        // Values are encoded because a raw & would start a new parameter and a raw + may be read
        // as a space: 10:00+02:00 becomes 10%3A00%2B02%3A00.
        url += name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    for (const QString& name : s_queryParams) {
        // Filters are copied as the client wrote them, not rebuilt from the parsed query, so the
        // next request parses to the same filter.
        const auto it = parameters.find(name);
        if (it != parameters.end())
            append(name, it->toString());
    }
    // The fallback of 0 would be refused by parseQuery; getElementList avoids it by asking for a
    // link only when both values are set.
    append(QStringLiteral("per_page"), QString::number(next.perPage.value_or(0)));
    append(QStringLiteral("cursor"), QString::number(next.cursor.value_or(0)));
    return url;
}

bool AuditLogModel::acceptType(const Request& request, std::type_index type)
{
    if (type == sAuditLogEventType)
        return true;
    m_backEnd.sendErrorStatus(
        request.requestId, GCI_INTERNAL_SERVER_ERROR,
        QStringLiteral("AuditLogModel doesn't support operations on element type %1").arg(serverLevelTypeName(type)));
    return false;
}

void AuditLogModel::getElementList(const Request& request, std::type_index type, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!acceptType(request, type))
        return;
    Parsed parsed;
    try {
        parsed = parseQuery(parameters);
    } catch (const std::invalid_argument& e) {
        // The message can hold client text, so it is passed as an argument: a percent sign in it
        // is not taken for a format directive.
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Error, "%s", e.what());
        m_backEnd.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QString::fromUtf8(e.what()));
        return;
    }
    // A missing log becomes a failed future, so that it is answered by the same error branch as a
    // failed read.
    auto page = m_auditLog ? m_auditLog->select(parsed.query, parsed.pagination)
                           : Futures::makeFuture<Korrin::AuditLog::Response>(std::runtime_error("No audit log"));
    // The callback sends through the back end, so it is moved to the main thread first. It
    // receives success and failure alike, and holds its own copies of the request id and the
    // parameters because the references end with this call.
    std::move(page)
        .via(m_backEnd.mainThreadExecutor())
        .thenTry([use = ModelUse<AuditLogModel>(*this), requestId = request.requestId,
                  parameters](Futures::Try<Korrin::AuditLog::Response>&& result) {
            ModelHost& backEnd = use->m_backEnd;
            if (!result.hasValue()) {
                // The pointer may be null when the failure is not a standard exception; the status
                // is then sent with an empty text.
                const auto* e = result.exception().get_exception();
                backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                        e ? QString::fromUtf8(e->what()) : QString());
                return;
            }
            const Korrin::AuditLog::Response& response = result.value();
            QJsonArray data;
            for (const auto& event : response.events)
                data.append(event.toJson());
            QJsonObject reply{{"data", data}};
            // Without both values there is no next page to point to, and the reply has no "link"
            // member; a client stops paging there.
            if (response.next.perPage && response.next.cursor) {
                const QString link = QStringLiteral("<%1>; rel=\"next\"")
                                         .arg(nextPageLink(backEnd.server().settings().externalURL().toString(),
                                                           parameters, response.next));
                // The link becomes a header: a line break in it would end the header early.
                if (link.contains(QLatin1Char('\r')) || link.contains(QLatin1Char('\n'))) {
                    backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                            QStringLiteral("The next-page link holds a line break"));
                    // The error replaces the whole page: going on would send a second answer to
                    // the same request.
                    return;
                }
                reply.insert(QStringLiteral("link"), link);
            }
            backEnd.sendJson(requestId, reply);
        });
}

// The three texts are filled in by one arg call, so a %1 inside a client's element id stays as it
// is and is not replaced in turn.
void AuditLogModel::refuseMethod(const Request& request, const char* method, std::type_index type, const QString& id)
{
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("AuditLogModel doesn't support %1 method. WidgetType: %2, WidgetId: %3")
                                  .arg(QLatin1String(method), serverLevelTypeName(type), id));
}

void AuditLogModel::getElement(const Request& request, std::type_index type, const QString& id, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuseMethod(request, "getElement", type, id);
}

void AuditLogModel::subscribeElement(const Request& request, std::type_index type, const QString& id,
                                     const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuseMethod(request, "subscribeElement", type, id);
}

void AuditLogModel::getAsset(const Request& request, std::type_index type, const QString& id)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuseMethod(request, "getAsset", type, id);
}

void AuditLogModel::setElement(const Request& request, std::type_index type, const QString& id, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuseMethod(request, "setElement", type, id);
}

void AuditLogModel::deleteElement(const Request& request, std::type_index type, const QString& id, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuseMethod(request, "deleteElement", type, id);
}

// There is no element id to report for a create, so the message is built here and not by
// refuseMethod.
void AuditLogModel::createElement(const Request& request, std::type_index, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("AuditLogModel doesn't support createElement method"));
}

} // namespace Calloway
