#pragma once

#include "folders/Folder.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <map>

namespace Brevia {

// What the steps of one move or copy share: the conflict strategy, the names already handed out, the canvases
// skipped, the canvas passwords learned and the cancel flag. Nothing is ever taken out of it. Main thread only.
class CopyState
{
public:
    Folder::ConflictResolutionStrategy strategy() const { return m_strategy; }
    void setStrategy(Folder::ConflictResolutionStrategy strategy) { m_strategy = strategy; }

    // Replaces an earlier password of the document.
    void addPassword(const QByteArray& documentId, const QString& password);
    // An empty stored password counts.
    bool hasPassword(const QByteArray& documentId) const;
    // A null text when none is stored.
    QString password(const QByteArray& documentId) const;

    // Names are kept trimmed and in lower case.
    void reserveName(const QString& name);
    bool isNameReserved(const QString& name) const;

    void skipDocument(const QByteArray& documentId);
    bool isDocumentSkipped(const QByteArray& documentId) const;
    bool hasSkippedDocuments() const { return !m_skippedDocuments.isEmpty(); }

    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

private:
    std::map<QByteArray, QString> m_passwords;
    Folder::ConflictResolutionStrategy m_strategy = Folder::KeepBoth;
    QSet<QByteArray> m_skippedDocuments;
    QSet<QString> m_reservedNames;
    bool m_cancelled = false;
};

} // namespace Brevia
