#pragma once

#include "ostrel/AttributeBaseT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeValueTraits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Ostrel {

// A list of texts is never blended: a transition shows the start list until half way, then the target.
template <>
struct AttributeValueTraits<QStringList>
{
    static bool equal(const QStringList& a, const QStringList& b) { return a == b; }
    static bool transitionEqual(const QStringList& a, const QStringList& b) { return a == b; }
    static QStringList interpolate(const QStringList& from, const QStringList& to, float y)
    {
        return y >= 0.5f ? to : from;
    }
    // The entries joined by commas; the archive itself holds one child element per entry.
    static QString toArchiveText(const QStringList& value) { return value.join(QLatin1Char(',')); }
    static QStringList fromArchiveText(const QString& text) { return text.split(QLatin1Char(','), Qt::SkipEmptyParts); }
};

// The list-of-texts attribute. Its archive form is one "string-list" element holding one "string" child
// per entry, in order; its text form is the entries joined by commas.
template <>
class AttributeT<QStringList, void> : public AttributeBaseT<QStringList>
{
public:
    using AttributeBaseT::AttributeBaseT;
    // No host and no name, an empty list.
    AttributeT() : AttributeBaseT(nullptr, QByteArray()) {}
    using Attribute::set;

    QByteArray type() const override { return QByteArrayLiteral("QStringList"); }
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    // The text split at commas, empty parts dropped.
    bool set(const QString& v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    // The value of the highest layer the archive selects and that holds one; null when there is none.
    ArchiveElement serialize(Archive& archive) const override;
    // The texts of the "string" children in order; any other child is skipped with a warning.
    bool deserialize(const ArchiveElement& element) override;
};

} // namespace Ostrel
