/*
 * Measures and renders single PDF pages through poppler. Both page calls follow the same path:
 * open the document, fetch the page, then read its size or paint it. The first step that fails
 * writes its message into the result's error, and the result goes back with ok still false.
 * Document and page live only for the one call; the poppler message handler, set when the shared
 * instance is first asked for, is the one thing that outlasts it.
 */
#include "leaflon/PDFManager.h"

#include <poppler-qt5.h>

#include <QColor>

#include <algorithm>
#include <cmath>

namespace Leaflon {

namespace {

// A document that needs a password counts as a failure, since no password is passed on here. The
// caller owns the result; null means that error has been filled in.
std::unique_ptr<Poppler::Document> open(const QString& path, QString& error)
{
    std::unique_ptr<Poppler::Document> document(Poppler::Document::load(path));
    if (!document) {
        error = QStringLiteral("Failed to open PDF document %1").arg(path);
        return nullptr;
    }
    if (document->isLocked()) {
        error = QStringLiteral("PDF document %1 is encrypted").arg(path);
        return nullptr;
    }
    return document;
}

std::unique_ptr<Poppler::Page> pageOf(Poppler::Document& document, unsigned int page, QString& error)
{
    // The count is raised to at least 0 before the cast, because a negative one would become a
    // huge unsigned limit. With 3 pages, 0 to 2 pass and 3 is refused.
    if (page >= static_cast<unsigned int>(std::max(0, document.numPages()))) {
        error = QStringLiteral("PDF page %1 does not exist").arg(page);
        return nullptr;
    }
    std::unique_ptr<Poppler::Page> result(document.page(static_cast<int>(page)));
    if (!result)
        error = QStringLiteral("Failed to read PDF page %1").arg(page);
    return result;
}

void dropPopplerMessage(const QString&, const QVariant&) {}

} // namespace

std::shared_ptr<PDFManager> PDFManager::instance()
{
    // The static is initialised once, even when several threads ask first at the same time. The
    // handler applies to the whole process, not just to this object.
    static const auto s_instance = [] {
        // Damaged documents are reported through the results; poppler's own messages stay off stderr.
        Poppler::setDebugErrorFunction(dropPopplerMessage, QVariant());
        return std::make_shared<PDFManager>();
    }();
    return s_instance;
}

PDFManager::PageSize PDFManager::pageSizeSync(const QString& path, unsigned int page) const
{
    PageSize result;
    auto document = open(path, result.error);
    if (!document)
        return result;
    // Declared after the document, so the page is destroyed before the document it came from.
    auto p = pageOf(*document, page, result.error);
    if (!p)
        return result;
    const QSizeF size = p->pageSizeF();
    result.ok = true;
    result.width = size.width();
    result.height = size.height();
    result.pages = static_cast<unsigned int>(document->numPages());
    return result;
}

PDFManager::Rendered PDFManager::renderPageSync(const QString& path, unsigned int page, Zephrin::SizeT<int> box,
                                                uint32_t paperColor) const
{
    Rendered result;
    // Checked before opening, so a useless box costs no file access.
    if (box.width <= 0 || box.height <= 0) {
        result.error = QStringLiteral("Invalid render size");
        return result;
    }
    auto document = open(path, result.error);
    if (!document)
        return result;
    auto p = pageOf(*document, page, result.error);
    if (!p)
        return result;
    const QSizeF points = p->pageSizeF();
    // Written as negated comparisons so that a NaN is refused too; both sides are divisors below.
    if (!(points.width() > 0) || !(points.height() > 0)) {
        result.error = QStringLiteral("PDF page %1 has no size").arg(page);
        return result;
    }
    // The resolution that makes the page fill the box along its limiting side.
    const double scale = std::min(box.width / points.width(), box.height / points.height());
    document->setPaperColor(QColor::fromRgba(paperColor));
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    // Poppler takes dots per inch and a point is 1/72 inch, so 72 * scale gives scale pixels per
    // point. A 612 x 792 page in a 306 x 306 box has scale min(0.5, 0.386) = 0.386 and comes out
    // at 236 x 306.
    QImage image = p->renderToImage(72.0 * scale, 72.0 * scale);
    if (image.isNull()) {
        result.error = QStringLiteral("Failed to render PDF page %1").arg(page);
        return result;
    }
    // Keeps very thin pages visible: a side that rounds to 0 pixels becomes 1, and neither side
    // exceeds the box.
    const QSize fitted(std::min(box.width, std::max(1, static_cast<int>(std::lround(points.width() * scale)))),
                       std::min(box.height, std::max(1, static_cast<int>(std::lround(points.height() * scale)))));
    // The renderer may round a side differently; copying from the top left corner crops or pads
    // the image to the computed size.
    if (image.size() != fitted)
        image = image.copy(QRect(QPoint(0, 0), fitted));
    result.ok = true;
    result.image = std::move(image);
    return result;
}

} // namespace Leaflon
