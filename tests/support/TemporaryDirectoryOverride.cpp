/*
 * Saves TMPDIR in the initialiser list, before the body overwrites it; the separate flag tells an
 * unset variable from an empty one, since qgetenv returns an empty array for both.
 */
#include "support/TemporaryDirectoryOverride.h"

#include <QFile>

namespace TestSupport {

TemporaryDirectoryOverride::TemporaryDirectoryOverride(const QString& directory)
    : m_hadValue(qEnvironmentVariableIsSet("TMPDIR"))
    , m_previous(qgetenv("TMPDIR"))
{
    qputenv("TMPDIR", QFile::encodeName(directory));
}

TemporaryDirectoryOverride::~TemporaryDirectoryOverride()
{
    if (m_hadValue)
        qputenv("TMPDIR", m_previous);
    else
        qunsetenv("TMPDIR");
}

} // namespace TestSupport
