/*
 * Reads the server id from its file, or makes a new one and writes it there when the text does not
 * match the UUID pattern.
 */
#include "config/ServerIdFile.h"

#include "config/AtomicFileWriter.h"

#include "core/Uuid.h"

#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace Korrin {

namespace {

constexpr qint64 kMaxIdFileBytes = 512;
constexpr mode_t kIdFileMode = 0644;

// The id as it stands in the file, or an empty text when the file holds none.
QString parseId(const QByteArray& content)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12})$"));
    // Removes the line feed that readOrCreate() writes after the id.
    QByteArray text = content.trimmed();
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    const QRegularExpressionMatch match = pattern.match(QString::fromLocal8Bit(text));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QString ServerIdFile::path(const QString& root)
{
    return root + QStringLiteral("/server/id");
}

QString ServerIdFile::readOrCreate(const QString& root)
{
    const QString fileName = path(root);
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        // At most 512 bytes are read, so a large file in this place costs little; the id itself
        // takes 36.
        const QString id = parseId(file.read(kMaxIdFileBytes));
        if (!id.isEmpty())
            return id;
        Ferrow::Trace::error("Failed to parse server id from %s", qPrintable(fileName));
        file.close();
    } else if (file.exists()) {
        Ferrow::Trace::error("Failed to open %s for reading: %s", qPrintable(fileName), qPrintable(file.errorString()));
    }

    // The writer puts its temporary file in this directory and does not create it.
    QDir().mkpath(root + QStringLiteral("/server"));
    const QString id = QString::fromLatin1(generateUuid());
    if (const auto failure = AtomicFileWriter::write(fileName, id.toLocal8Bit() + '\n', kIdFileMode))
        Ferrow::Trace::error("Failed to open %s for writing: %s", qPrintable(fileName), qPrintable(*failure));
    // Returned even if the write failed; the next call then finds no valid id and makes a
    // different one.
    return id;
}

} // namespace Korrin
