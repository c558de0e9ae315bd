/*
 * Writers here assert the main thread, readers do not, and lookups leave the containers as they
 * are, so asking about an unknown document or name records nothing.
 */
#include "folders/CopyState.h"

#include "ferrow/ThreadAffinity.h"

namespace Brevia {

void CopyState::addPassword(const QByteArray& documentId, const QString& password)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_passwords[documentId] = password;
}

bool CopyState::hasPassword(const QByteArray& documentId) const
{
    return m_passwords.count(documentId) > 0;
}

QString CopyState::password(const QByteArray& documentId) const
{
    const auto found = m_passwords.find(documentId);
    return found == m_passwords.end() ? QString() : found->second;
}

void CopyState::reserveName(const QString& name)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The same folding as in isNameReserved(): " Plan " is stored as "plan" and then blocks "PLAN"
    // too. Changing one side alone would let duplicates through.
    m_reservedNames.insert(name.trimmed().toLower());
}

bool CopyState::isNameReserved(const QString& name) const
{
    return m_reservedNames.contains(name.trimmed().toLower());
}

void CopyState::skipDocument(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_skippedDocuments.insert(documentId);
}

bool CopyState::isDocumentSkipped(const QByteArray& documentId) const
{
    return m_skippedDocuments.contains(documentId);
}

} // namespace Brevia
