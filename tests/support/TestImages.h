#pragma once

#include <QColor>
#include <QList>
#include <QSizeF>
#include <QString>

namespace TestSupport {

// A PDF with one page per size (in points), page i filled with colours[i]; false when it could not be written.
bool writeTestPdf(const QString& path, const QList<QSizeF>& pageSizes, const QList<QColor>& colours);

} // namespace TestSupport
