/*
 * Checks the audit log's HTTP listing and CSV export against the events the core itself returns.
 * Events are seeded through the core, read back newest first as the expected result, and then
 * fetched over HTTP page by page or as one export. The log stores asynchronously, so seeding must
 * have finished before the expected events are read. A strict CSV reader stands between the export
 * and the comparison, so that a quoting mistake fails the test instead of being tolerated.
 */
#include "ServerModelsFixture.h"

#include "Calloway/models/AuditLogModel.h"

#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "server/KorrinServer.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <optional>

namespace CallowayServerModelsTest {

namespace {

const std::string kAudit = "/api/v1/audit-log";
// A target id that needs quoting in a CSV field and percent-encoding in a URL.
const QString kAwkwardTarget = QStringLiteral("c,\"x\"\nline é&x=1");

// The records of a CSV text read strictly by RFC 4180: CR LF line ends, fields with a comma, quote or
// line break in double quotes, inner quotes doubled; nothing when the text breaks a rule.
std::optional<std::vector<QStringList>> readCsv(const QByteArray& bytes)
{
    std::vector<QStringList> records;
    QStringList record;
    QByteArray field;
    // quoted is true between an opening quote and its closing one; fieldStarted is true once the
    // current field has any character or a quote, so that "" counts as begun though its text is
    // empty.
    bool quoted = false;
    bool fieldStarted = false;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            // Inside quotes commas and line breaks are plain text. A doubled quote gives one quote
            // and skips the second: "a""b" reads as a"b.
            if (c != '"') {
                field += c;
            } else if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
                // A closing quote may be followed only by a comma or a CR. At the end of the input
                // it passes here, but the check after the loop then refuses the text for its
                // missing line end.
                if (i + 1 < bytes.size() && bytes[i + 1] != ',' && bytes[i + 1] != '\r')
                    return std::nullopt;
            }
            continue;
        }
        if (c == '"') {
            // A quote may open a field but not appear within an unquoted one, so a"b" is refused.
            if (fieldStarted)
                return std::nullopt;
            quoted = true;
            fieldStarted = true;
        } else if (c == ',') {
            record << QString::fromUtf8(field);
            field.clear();
            fieldStarted = false;
        } else if (c == '\r') {
            // Outside quotes a CR counts only together with the LF after it; the pair closes both
            // the field and the record.
            if (i + 1 >= bytes.size() || bytes[i + 1] != '\n')
                return std::nullopt;
            ++i;
            record << QString::fromUtf8(field);
            records.push_back(record);
            record.clear();
            field.clear();
            fieldStarted = false;
        } else if (c == '\n') {
            return std::nullopt;
        } else {
            if (c == '"')
                return std::nullopt;
            field += c;
            fieldStarted = true;
        }
    }
    // Every record must end in CR LF, so an open quote, a begun field or a record with fields left
    // over refuses the text. Empty input passes and gives no records.
    if (quoted || fieldStarted || !record.isEmpty())
        return std::nullopt;
    return records;
}

class AuditLogTest : public ServerModelsTest {
protected:
    TestSupport::CallowayTestServer::Store store() const override
    {
        return TestSupport::CallowayTestServer::Store::Postgres;
    }

    // Every event of the log, newest first, read from the core.
    std::vector<Korrin::AuditLogEvent> everything()
    {
        // One page large enough for the whole log, so no cursor has to be followed here.
        Korrin::AuditLog::Pagination all;
        all.perPage = 1000000;
        return server->await(server->server().auditLog()->select({}, all)).events;
    }

    // Logs count events of the author on the target and waits until they are stored.
    void seed(int author, Korrin::AuditEntryTarget::Type type, const QString& targetId, int count, const QString& details)
    {
        Korrin::ActingUser acting;
        acting.user.id = author;
        acting.ipAddress = "10.0.0.7";
        Korrin::AuditEntryTarget target;
        target.type = type;
        target.id = targetId;
        // log() returns before the event is stored, so the wait counts the whole log until it has
        // grown by exactly count. An event logged by something else meanwhile would make the sum
        // miss. A failed wait ends only this helper, not the calling test.
        const size_t before = everything().size();
        for (int i = 0; i < count; ++i) {
            server->server().auditLog()->log(acting, target, QStringLiteral("seed"),
                                             QJsonDocument(QJsonObject{{"n", i}, {"text", details}}));
        }
        ASSERT_TRUE(TestSupport::waitFor([&] { return everything().size() == before + size_t(count); }));
    }

    // The ids of every page, following the links from the first request.
    std::vector<int> allPages(const std::string& first, int perPage, int* pages)
    {
        // Ids are collected in the order served, so callers compare order as well as content, and
        // an event repeated on two pages shows up twice.
        std::vector<int> ids;
        std::string target = first;
        *pages = 0;
        while (!target.empty()) {
            const auto page = asAdmin("GET", target);
            EXPECT_EQ(200, page.status) << target << page.body.constData();
            if (page.status != 200)
                break;
            ++*pages;
            const QJsonArray data = jsonArray(page);
            // A perPage of 0 means the request named no page size, so there is no bound to check.
            if (perPage > 0) {
                EXPECT_LE(data.size(), perPage);
            }
            for (const auto& event : data)
                ids.push_back(event.toObject().value("id").toInt());
            target.clear();
            const auto link = page.headers.find("link");
            if (link == page.headers.end())
                break;
            const QString header = QString::fromStdString(link->second);
            EXPECT_TRUE(header.startsWith('<') && header.endsWith(QLatin1String(">; rel=\"next\""))) << link->second;
            // Takes what lies between the angle brackets: in </a?x=1>; rel="next" the '>' is at 7,
            // so mid(1, 6) gives /a?x=1. Strict parsing rejects a link whose characters were not
            // percent-encoded.
            const QUrl url(header.mid(1, header.indexOf('>') - 1), QUrl::StrictMode);
            EXPECT_TRUE(url.isValid()) << link->second;
            // Only path and query go into the next request. The query stays fully encoded, as a
            // decoded & or = in a target id would split it into other parameters.
            target = (url.path() + "?" + url.query(QUrl::FullyEncoded)).toStdString();
            // Stops a chain of links that never ends.
            if (*pages > 1000)
                break;
        }
        return ids;
    }
};

QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

TEST_F(AuditLogTest, FiltersAndPagesFollowTheirLinks)
{
    seed(501, Korrin::AuditEntryTarget::Type::Folder, QStringLiteral("f-1"), 23, QStringLiteral("plain"));
    // A time after every stored event of the first author and before every one of the second, with a
    // margin for the store's finer clock.
    QDateTime middle;
    // Finds the newest event of author 501; events of other authors are ignored.
    for (const auto& event : everything()) {
        if (event.authorId == 501 && (!middle.isValid() || event.created > middle))
            middle = event.created;
    }
    middle = middle.toUTC().addMSecs(2);
    // With the newest event at .100, middle is .102 and the second author is seeded only once the
    // clock is past .104, so rounding to milliseconds cannot move an event across the boundary.
    ASSERT_TRUE(TestSupport::waitFor([&] { return QDateTime::currentDateTimeUtc() > middle.addMSecs(2); }));
    seed(502, Korrin::AuditEntryTarget::Type::Canvas, kAwkwardTarget, 11, QStringLiteral("a, \"quoted\" é"));
    // Read once, after both seedings, as the source of all expected ids. The unfiltered case
    // therefore holds only while the requests below add no events themselves.
    const auto log = everything();

    struct Filter {
        std::string query;
        std::function<bool(const Korrin::AuditLogEvent&)> matches;
    };
    // Each query is paired with a predicate that picks the same events from the core's list. The
    // predicates of the time cases test the author alone, because middle separates the two
    // authors' events.
    const std::vector<Filter> filters{
        {"", [](const auto&) { return true; }},
        {"author_id=501", [](const auto& e) { return e.authorId == 501; }},
        {"target_type=canvas&author_id=502",
         [](const auto& e) { return e.authorId == 502 && e.target.type == Korrin::AuditEntryTarget::Type::Canvas; }},
        {"target_id=" + encoded(kAwkwardTarget).toStdString(),
         [](const auto& e) { return e.target.id && *e.target.id == kAwkwardTarget; }},
        {"target_type=folder&target_id=f-1", [](const auto& e) { return e.target.id && *e.target.id == "f-1"; }},
        {"created_after=" + encoded(middle.toString(Qt::ISODateWithMs)).toStdString() + "&author_id=502",
         [](const auto& e) { return e.authorId == 502; }},
        {"created_before=" + encoded(middle.toString(Qt::ISODateWithMs)).toStdString() + "&author_id=501",
         [](const auto& e) { return e.authorId == 501; }},
    };
    for (const auto& filter : filters) {
        std::vector<int> expected;
        for (const auto& event : log) {
            if (filter.matches(event))
                expected.push_back(event.id);
        }
        // An empty expectation would let a filter that matches nothing pass unnoticed.
        ASSERT_FALSE(expected.empty()) << filter.query;
        // Covers no page size, single events, a size that leaves a remainder, exactly all matches
        // and one more than all. The exact size must give one page without a link to an empty
        // second one.
        for (int perPage : {0, 1, 5, int(expected.size()), int(expected.size()) + 1}) {
            std::string target = kAudit;
            std::string query = filter.query;
            if (perPage > 0)
                query += (query.empty() ? "" : "&") + std::string("per_page=") + std::to_string(perPage);
            if (!query.empty())
                target += "?" + query;
            SCOPED_TRACE(target);
            int pages = 0;
            EXPECT_EQ(expected, allPages(target, perPage, &pages));
            // 1000 is the page size expected when the request names none. The page count is
            // rounded up: 11 matches at 5 per page give (11 + 4) / 5 = 3.
            const int size = perPage > 0 ? perPage : 1000;
            EXPECT_EQ((int(expected.size()) + size - 1) / size, pages);
        }
    }
}

TEST_F(AuditLogTest, RefusesBadParameters)
{
    struct Case {
        std::string query;
        QString text;
    };
    // The texts may be fragments, since the body is only searched for them. With two unknown
    // parameters the answer names alpha, although zeta comes first in the query.
    const std::vector<Case> cases{
        {"cursor=10", "per_page is mandatory with cursor"},
        {"zeta=1&alpha=2", "Unsupported query parameter: alpha"},
        {"target_type=none", "none is not a valid value for target_type"},
        {"target_type=User", "User is not a valid value for target_type"},
        {"author_id=-3", "author_id -3 should be non-negative"},
        {"author_id=abc", "is not an integer"},
        {"per_page=-1", "per_page -1 is not an unsigned integer"},
        {"per_page=0", "per_page must be greater than 0"},
        {"per_page=5&cursor=x", "cursor x is not an unsigned integer"},
        {"created_after=yesterday", "Can't parse created_after parameter"},
        {"created_before=2026-13-01T00:00:00.000Z", "Can't parse created_before parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto response = asAdmin("GET", kAudit + "?" + c.query);
        EXPECT_EQ(400, response.status) << response.body.constData();
        EXPECT_TRUE(response.body.contains(c.text.toUtf8())) << response.body.constData();
    }
    const auto user = server->createAccount(QStringLiteral("user@example.org"));
    // An ordinary account with a valid token is refused by its rights, not by its parameters.
    EXPECT_EQ(403, as(user.token, "GET", kAudit).status);
}

TEST_F(AuditLogTest, CsvExportHoldsEveryMatchQuotedAsRfc4180Wants)
{
    // The exports of this test go into a temporary directory of its own.
    QTemporaryDir exports;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", exports.path().toUtf8());
    // Declared after the temporary directory and so destroyed before it: TMPDIR is put back, also
    // when an assertion leaves the test early, before the directory is removed. An empty old value
    // is treated like an unset one.
    struct Restore {
        QByteArray value;
        ~Restore() { value.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", value); }
    } restore{oldTemp};
    seed(503, Korrin::AuditEntryTarget::Type::Canvas, kAwkwardTarget, 7, QStringLiteral("a, \"quoted\"\nline é"));
    std::vector<Korrin::AuditLogEvent> expected;
    for (const auto& event : everything()) {
        if (event.authorId == 503)
            expected.push_back(event);
    }
    const auto exported = asAdmin("GET", kAudit + "/export-csv?author_id=503");
    ASSERT_EQ(200, exported.status) << exported.body.constData();
    EXPECT_NE(std::string::npos, exported.headers.at("content-disposition").find("attachment"));
    const auto records = readCsv(exported.body);
    ASSERT_TRUE(records) << exported.body.constData();
    // Seven events and the header make eight records; the line breaks inside the quoted target ids
    // must not add any.
    ASSERT_EQ(expected.size() + 1, records->size());
    EXPECT_EQ((QStringList{"ID", "AuthorID", "IP", "Created", "TargetType", "TargetID", "Action", "Details"}),
              records->front());
    for (size_t i = 0; i < expected.size(); ++i) {
        const QStringList& row = (*records)[i + 1];
        // Asserted, not expected, because the indexing up to row[7] relies on it.
        ASSERT_EQ(8, row.size());
        EXPECT_EQ(QString::number(expected[i].id), row[0]);
        EXPECT_EQ("503", row[1]);
        EXPECT_EQ("10.0.0.7", row[2]);
        EXPECT_EQ("canvas", row[4]);
        EXPECT_EQ(kAwkwardTarget, row[5]);
        EXPECT_EQ(expected[i].details, row[7]);
    }

    // Nothing matching: the header alone. The files are gone once their requests ended.
    const auto empty = asAdmin("GET", kAudit + "/export-csv?author_id=999");
    ASSERT_EQ(200, empty.status) << empty.body.constData();
    EXPECT_EQ(Calloway::AuditLogModel::csvHeader(), empty.body);
    // The file may outlive the response for a moment, so its removal is awaited before the count
    // of waiting exports is read.
    ASSERT_TRUE(TestSupport::waitFor([&exports] {
        return QDir(exports.path()).entryList({QStringLiteral("audit-log-*.csv")}, QDir::Files).isEmpty();
    }));
    EXPECT_EQ(0u, Calloway::AuditLogModel::waitingExportCount());

    // The export applies the same parameter rule as the listing, and answers 400 instead of a
    // file.
    const auto refused = asAdmin("GET", kAudit + "/export-csv?cursor=3");
    EXPECT_EQ(400, refused.status);
    EXPECT_TRUE(refused.body.contains("per_page is mandatory with cursor")) << refused.body.constData();
}

// Compares exact bytes. An event without author, target type or target id is written as 0, none
// and N/A, and details holding quotes are wrapped with each inner quote doubled.
TEST(AuditLogCsv, QuotesEveryFieldThatNeedsIt)
{
    Korrin::AuditLogEvent event;
    event.id = 4;
    event.ipAddress = "::1";
    event.created = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05.006Z"), Qt::ISODateWithMs);
    event.action = QStringLiteral("rename");
    event.details = QStringLiteral(R"({"a":"b"})");
    EXPECT_EQ(QByteArray("4,0,::1,2026-01-02T03:04:05.006Z,none,N/A,rename,\"{\"\"a\"\":\"\"b\"\"}\"\r\n"),
              Calloway::AuditLogModel::csvLine(event));
    // A non-ASCII letter alone needs no quoting and is written as UTF-8, while the line break in
    // the target id does need it and is kept as it is.
    event.details = QStringLiteral("plain é");
    event.target.type = Korrin::AuditEntryTarget::Type::Folder;
    event.target.id = QStringLiteral("two\r\nlines");
    EXPECT_EQ(QString("4,0,::1,2026-01-02T03:04:05.006Z,folder,\"two\r\nlines\",rename,plain é\r\n").toUtf8(),
              Calloway::AuditLogModel::csvLine(event));
}

} // namespace CallowayServerModelsTest
