#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Texts and byte strings print as quoted text in test failure messages; found by argument-dependent lookup,
// since Qt's classes are in the global namespace.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << bytes.toStdString() << '"';
}
