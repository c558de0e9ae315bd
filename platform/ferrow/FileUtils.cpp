/*
 * Turns free text into a single file name and finds a free variant of a path. Both functions only
 * compute strings: makeFilenameUnique looks at the file system through taken() but creates
 * nothing.
 */
#include "ferrow/FileUtils.h"

#include "ferrow/StringUtils.h"

#include <QDir>
#include <QFileInfo>

namespace Ferrow::FileUtils {

namespace {

bool isUnsafe(char32_t c)
{
    return c == U'/' || c == U'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool taken(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows symbolic links and is false for a dangling one, whose name is nevertheless
    // in use.
    return info.exists() || info.isSymLink();
}

} // namespace

QString cleanFilename(const QString& text, const QString& replacement, int maxBytes)
{
    QString out;
    // Going by whole code points keeps a character outside the 16-bit range in one piece instead
    // of two surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (isUnsafe(c))
            out += replacement;
        else
            out += QString::fromUcs4(&c, 1);
    }
    // "." and ".." name directories, never a file of their own.
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        out.replace(QLatin1Char('.'), replacement);
    // The cut comes last because replacements can lengthen the text; a negative limit counts as 0
    // and gives an empty name.
    return QString::fromUtf8(StringUtils::utf8Substr(out, size_t(std::max(0, maxBytes))));
}

QString makeFilenameUnique(const QString& path)
{
    if (!taken(path))
        return path;
    const QFileInfo info(path);
    // Only the last suffix is split off: "a.tar.gz" gives "a.tar" and ".gz", hence "a.tar (1).gz".
    QString base = info.completeBaseName();
    QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    if (base.isEmpty()) { // ".profile": the whole name is the base
        base = info.fileName();
        suffix.clear();
    }
    // QFileInfo reports "." for both "a.txt" and "./a.txt"; the prefix is put back only if the
    // caller wrote it.
    const QString dir = info.path() == QLatin1String(".") && !path.startsWith(QLatin1String("./"))
                            ? QString()
                            : info.path() + QLatin1Char('/');
    for (int n = 1;; ++n) {
        const QString candidate = dir + base + QStringLiteral(" (%1)").arg(n) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace Ferrow::FileUtils
