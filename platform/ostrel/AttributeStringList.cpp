// The list-of-texts attribute's text and archive forms.
#include "ostrel/AttributeStringList.h"

#include "ostrel/ArchiveIterator.h"

#include "ferrow/Trace.h"

namespace Ostrel {

QString AttributeT<QStringList, void>::asString(bool* ok, Layer layer) const
{
    if (ok)
        *ok = true;
    return value(layer).join(QLatin1Char(','));
}

bool AttributeT<QStringList, void>::set(const QString& v, Layer layer, ValueUnit unit)
{
    // A list has no unit, so a call with one is refused before the layer is touched.
    if (unit != UNIT_NONE)
        return false;
    // Dropping empty parts means that "a,,b" gives the two entries "a" and "b", and an empty text
    // gives an empty list.
    setValue(v.split(QLatin1Char(','), Qt::SkipEmptyParts), layer);
    return true;
}

ArchiveElement AttributeT<QStringList, void>::serialize(Archive& archive) const
{
    int layer = HIGH_PRIORITY;
    // Walks down from HIGH_PRIORITY and stops at the first layer whose bit is set in the archive
    // options and that defines a value. Ending below DEFAULT means that no layer met both
    // conditions.
    while (layer >= DEFAULT && !((archive.options() & (1 << layer)) && isValueDefinedOnLayer(Layer(layer))))
        --layer;
    if (layer < DEFAULT)
        return ArchiveElement();
    ArchiveElement element = archive.createElement(QStringLiteral("string-list"));
    if (element.isNull())
        return element;
    for (const QString& entry : value(Layer(layer))) {
        ArchiveElement child = archive.createElement(QStringLiteral("string"));
        child.set(entry);
        element.add(child);
    }
    if (!name().isEmpty())
        element.setName(QString::fromUtf8(name()));
    element.add(QStringLiteral("type"), QString::fromUtf8(type()));
    return element;
}

bool AttributeT<QStringList, void>::deserialize(const ArchiveElement& element)
{
    QStringList list;
    ArchiveIterator children = element.children();
    while (children.hasNext()) {
        const ArchiveElement child = children.next();
        if (child.tag() == QLatin1String("string"))
            list << child.get();
        else
            Ferrow::Trace::warning("AttributeT::deserialize # Unknown tag %s", child.tag().toUtf8().constData());
    }
    // Written once after the loop, so the explicit list is replaced rather than extended. An
    // element without "string" children stores an empty list and still returns true.
    setValue(list, EXPLICIT);
    return true;
}

} // namespace Ostrel
