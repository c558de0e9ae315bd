#pragma once

#include <QByteArray>
#include <QString>

#include <typeindex>

namespace Calloway {

// The elements one subscription or list request is about: every element of a kind (a type filter, with or
// without annotations for the any-widget kind) or the one element of an id and kind (an id filter).
class Filter {
public:
    Filter();
    explicit Filter(std::type_index type);
    Filter(std::type_index type, QString id);

    std::type_index type() const { return m_type; }
    const QString& id() const { return m_id; }
    bool isTypeFilter() const { return m_id.isEmpty(); }
    bool isIdFilter() const { return !m_id.isEmpty(); }
    bool isAnyWidgetFilter() const;
    bool includeAnnotations() const { return m_includeAnnotations; }
    void setIncludeAnnotations(bool include) { m_includeAnnotations = include; }

    // Whether an element of that id (bytes, read up to the first zero byte) and exact type is selected.
    // Annotations reach type filters only through the any-widget kind with annotations included.
    bool match(const QByteArray& elementId, std::type_index elementType) const;

private:
    std::type_index m_type;
    QString m_id;
    bool m_includeAnnotations = false;
};

} // namespace Calloway
