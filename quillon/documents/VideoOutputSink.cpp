/*
 * Stores a reference to a canvas item as prefixed text and reads it back.
 */
#include "quillon/documents/VideoOutputSink.h"

namespace Quillon {

namespace {

const QString kItemPrefix = QStringLiteral("item:");

} // namespace

VideoOutputSink::VideoOutputSink() : CanvasElement(0)
{
}

VideoOutputSink::~VideoOutputSink() = default;

void VideoOutputSink::setSourceItemName(const Korrin::Element& item)
{
    source.setValue(kItemPrefix + QString::fromUtf8(item.name()), Ostrel::Attribute::EXPLICIT);
}

// An item named "n42" is stored as "item:n42" and read back as "n42"; "Item:n42" is not accepted,
// because case counts.
QByteArray VideoOutputSink::sourceItemName() const
{
    const QString& text = source.value();
    if (!text.startsWith(kItemPrefix, Qt::CaseSensitive))
        return QByteArray();
    return text.mid(kItemPrefix.size()).toUtf8();
}

} // namespace Quillon
