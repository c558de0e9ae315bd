#pragma once

#include "ferrow/Color.h"
#include "ferrow/TimeStamp.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <typeinfo>

namespace Ferrow::StringUtils {

// Length of the longest prefix of the UTF-8 bytes that is at most max bytes long and does not end
// inside a multi-byte character.
size_t utf8Substr(const char* bytes, size_t count, size_t max);
// The UTF-8 bytes cut to at most maxBytes at a character boundary.
QByteArray utf8Substr(const QByteArray& utf8, size_t maxBytes);
QByteArray utf8Substr(const QString& text, size_t maxBytes);

// The value inserted into a default std::ostream (floats: six significant digits).
QString toString(int value);
QString toString(unsigned int value);
QString toString(long value);
QString toString(unsigned long value);
QString toString(float value);
QString toString(double value);

// Reads a value from text (up to the first NUL) with a std::istream; never fails: what cannot be
// read keeps the type's start value. Provided here for TimeStamp (start 0) and Color (start
// opaque black, components read in order r, g, b, a, the first unreadable one becoming 0).
template <typename T>
T fromString(const QByteArray& text);
template <>
TimeStamp fromString<TimeStamp>(const QByteArray& text);
template <>
Color fromString<Color>(const QByteArray& text);

// The readable name of a compiler type name ("int", "unsigned long", "Ns::Class"); a leading '*'
// is skipped. Unknown forms come back unchanged.
QByteArray demangle(const char* mangledName);
inline QByteArray demangle(const std::type_info& type) { return demangle(type.name()); }

} // namespace Ferrow::StringUtils
