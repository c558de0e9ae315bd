#pragma once

#include <QString>

namespace Calloway {

// The file that a request names as the source of an asset, checked once: the front end's staged upload
// (a regular file "upload" in a private directory of the temporary directory whose name begins with
// "qv-restapi-frontend-", and not one that an import in flight has taken already), or a regular file of
// the asset store. Any other path is refused and carries no path on. Main thread only.
class UploadSource {
public:
    enum class Kind { None, Staged, Stored };

    UploadSource() = default;
    // storeDirectory: the asset store's root directory, or empty when there is no store.
    UploadSource(const QString& source, const QString& storeDirectory);

    Kind kind() const { return m_kind; }
    bool accepted() const { return m_kind != Kind::None; }
    // The text the request gave.
    const QString& given() const { return m_given; }
    // The file's canonical path; empty when refused.
    const QString& path() const { return m_path; }
    // The directory that holds a staged file; empty for any other source.
    QString stagingDirectory() const;

    // The suffix that a staging directory gets when an import takes it over.
    static QString takenSuffix();

private:
    QString m_given;
    Kind m_kind = Kind::None;
    QString m_path;
};

} // namespace Calloway
