/*
 * Draws a PDF page by page with a QPainter on a QPdfWriter.
 */
#include "support/TestImages.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace TestSupport {

bool writeTestPdf(const QString& path, const QList<QSizeF>& pageSizes, const QList<QColor>& colours)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one device unit is one point, so the page sizes serve unscaled as fill
    // rectangles.
    writer.setResolution(72);
    auto layoutFor = [](const QSizeF& size) {
        return QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch), QPageLayout::Portrait,
                           QMarginsF());
    };
    writer.setPageLayout(layoutFor(pageSizes.value(0)));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (int i = 0; i < pageSizes.size(); ++i) {
        if (i > 0) {
            // A layout applies from the next page on, so it is set before newPage().
            writer.setPageLayout(layoutFor(pageSizes[i]));
            writer.newPage();
        }
        // Pages beyond the end of colours are black.
        painter.fillRect(QRectF(QPointF(0, 0), pageSizes[i]), colours.value(i, Qt::black));
    }
    return painter.end();
}

} // namespace TestSupport
