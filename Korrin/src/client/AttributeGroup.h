#pragma once

#include <QByteArray>
#include <QVector>

namespace Korrin {

// A list of attribute names without duplicates, in the order they were added.
class AttributeGroup
{
public:
    AttributeGroup();

    void addAttribute(const QByteArray& name);
    bool contains(const QByteArray& name) const { return m_names.contains(name); }
    const QVector<QByteArray>& names() const { return m_names; }

private:
    QVector<QByteArray> m_names;
};

} // namespace Korrin
