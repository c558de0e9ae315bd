#include "quillon/migrations/VaryingWidthAnnotationPSQLMigration.h"

#include "ferrow/Trace.h"
#include "glenmar/SplinePath.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"

#include <QList>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace Quillon {

namespace {

// The stroke's points as the old column's text holds them: every "x,y" pair of plain numbers.
QList<Zephrin::Vector2T<float>> oldPoints(const QString& text)
{
    static const QRegularExpression pair(QStringLiteral("([0-9.-]+),([0-9.-]+)"));
    QList<Zephrin::Vector2T<float>> points;
    QRegularExpressionMatchIterator matches = pair.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        points.append(Zephrin::Vector2T<float>(match.captured(1).toFloat(), match.captured(2).toFloat()));
    }
    return points;
}

QString number(float value)
{
    return QString::number(double(value), 'g', 6);
}

// The array text of bezier_node values: {"(in x,in y,in z,x,y,z,out x,out y,out z)",...}.
QString arrayText(const std::vector<Glenmar::BezierNode>& nodes)
{
    QStringList elements;
    for (const Glenmar::BezierNode& node : nodes) {
        const QStringList fields{number(node.in.x),    number(node.in.y),    number(node.in.z),
                                 number(node.point.x), number(node.point.y), number(node.point.z),
                                 number(node.out.x),   number(node.out.y),   number(node.out.z)};
        elements.append(QStringLiteral("\"(") + fields.join(QLatin1Char(',')) + QStringLiteral(")\""));
    }
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

void reportFailure(const char* format, const QSqlQuery& query)
{
    Ferrow::Trace::error(format, query.lastError().text().toUtf8().constData(),
                         query.lastQuery().toUtf8().constData());
}

} // namespace

VaryingWidthAnnotationPSQLMigration::VaryingWidthAnnotationPSQLMigration(const QString& moduleName,
                                                                         int targetVersion)
    : Korrin::DBMigration(moduleName, targetVersion)
{
}

VaryingWidthAnnotationPSQLMigration::~VaryingWidthAnnotationPSQLMigration() = default;

bool VaryingWidthAnnotationPSQLMigration::migrate(Korrin::SqlConnection& connection)
{
    // The core tables already define the node type with the same nine reals; it is created only
    // where it is missing.
    const QStringList prepare{
        QStringLiteral("DO $$ BEGIN IF to_regtype('bezier_node') IS NULL THEN CREATE TYPE bezier_node AS ( "
                       "ctrl_inx real, ctrl_iny real, ctrl_inz real, pointx real, pointy real, pointz real, "
                       "ctrl_outx real, ctrl_outy real, ctrl_outz real ); END IF; END $$"),
        QStringLiteral("ALTER TABLE brevia_annotations RENAME COLUMN points TO points_old"),
        QStringLiteral("ALTER TABLE brevia_annotations ADD COLUMN points bezier_node[]")};
    if (!applyCommands(connection, prepare))
        return false;

    QSqlDatabase& db = connection.database();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE brevia_annotations SET points = :points WHERE id = :id"));
    QSqlQuery rows(db);
    if (!rows.exec(QStringLiteral("SELECT id, line_width, points_old FROM brevia_annotations"))) {
        reportFailure("VaryingWidthAnnotationPSQLMigration # Failed: \"%s\" (%s)", rows);
        return false;
    }
    while (rows.next()) {
        const QString id = rows.value(0).toString();
        const float width = rows.value(1).toFloat();
        const auto nodes = Glenmar::convertSplineManagerPath2D(oldPoints(rows.value(2).toString()), width, true);
        QSqlQuery* statement = &update;
        if (nodes) {
            update.bindValue(QStringLiteral(":points"), arrayText(*nodes));
            update.bindValue(QStringLiteral(":id"), id);
        } else {
            Ferrow::Trace::info("Deleting invalid/empty annotation stroke %s", id.toUtf8().constData());
            statement = connection.queries().deleteFromNodes();
            statement->bindValue(QStringLiteral(":id"), id);
        }
        if (!statement->exec()) {
            reportFailure("VaryingWidthAnnotationPSQLMigration # Cannot execute SQL query: \"%s\" (%s)", *statement);
            return false;
        }
    }
    return applyCommands(connection, {QStringLiteral("ALTER TABLE brevia_annotations DROP COLUMN points_old")});
}

} // namespace Quillon
