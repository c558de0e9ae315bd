/*
 * Moves whole JSON objects between memory and disk, with the tag and path in the log lines. A
 * failed load is an empty object, so callers test isEmpty() and cannot tell it from a file that
 * holds {}.
 */
#include "documents/json/JSONFileIO_p.h"

#include "ferrow/Trace.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace Korrin {

QJsonObject loadJson(const QString& tag, const QString& path)
{
    // Named buffers, because the constData() pointers passed to the trace calls must outlive the
    // expression that made them.
    const QByteArray tagText = tag.toUtf8();
    const QByteArray pathText = path.toUtf8();
    QFile file(path);
    if (!file.exists()) {
        Ferrow::Trace::error("loadJson # %s file %s does not exist", tagText.constData(), pathText.constData());
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error("loadJson # %s Could not open %s", tagText.constData(), pathText.constData());
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        Ferrow::Trace::error("loadJson # %s Error when parsing %s => %s", tagText.constData(), pathText.constData(),
                             error.errorString().toUtf8().constData());
        return {};
    }
    // A valid text whose top level is an array gives an empty object here too.
    return document.object();
}

bool saveJson(const QString& tag, const QString& path, const QJsonObject& object)
{
    const QByteArray tagText = tag.toUtf8();
    const QByteArray pathText = path.toUtf8();
    // QSaveFile writes to a temporary file, and the target is replaced only in commit(); any
    // return before that leaves the old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Ferrow::Trace::error("saveJson # %s Could not open %s", tagText.constData(), pathText.constData());
        return false;
    }
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A short write counts as a failure, as on a full disk.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        Ferrow::Trace::error("saveJson # %s Could not write data to %s", tagText.constData(), pathText.constData());
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace Korrin
