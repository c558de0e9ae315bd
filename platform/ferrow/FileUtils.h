#pragma once

#include <QString>

namespace Ferrow::FileUtils {

// Makes text safe as one file-name component: "/", "\", NUL and control characters become the
// replacement, "." and ".." lose their dots to it, and the UTF-8 result is cut to at most maxBytes at
// a character boundary.
QString cleanFilename(const QString& text, const QString& replacement = QStringLiteral("-"), int maxBytes = 256);

// The path itself when nothing exists there, else "name (n).ext" with the smallest free n from 1
// (ext being the last suffix).
QString makeFilenameUnique(const QString& path);

} // namespace Ferrow::FileUtils
