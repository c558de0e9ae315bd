#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace Korrin {

// A value or the database's error text, for schema listings that can fail.
template <typename T>
class SqlResult {
public:
    static SqlResult success(T value) { return SqlResult(std::in_place_index<0>, std::move(value)); }
    static SqlResult failure(QString error) { return SqlResult(std::in_place_index<1>, std::move(error)); }

    bool hasValue() const { return m_data.index() == 0; }
    const T& value() const { return std::get<0>(m_data); }
    const QString& error() const { return std::get<1>(m_data); }

private:
    template <std::size_t I, typename V>
    SqlResult(std::in_place_index_t<I> index, V&& v) : m_data(index, std::forward<V>(v))
    {
    }

    std::variant<T, QString> m_data;
};

} // namespace Korrin
