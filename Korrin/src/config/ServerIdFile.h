#pragma once

#include <QString>

namespace Korrin {

// The file that keeps the server's permanent identity: a lower-case UUID and a line feed in
// root + "/server/id".
class ServerIdFile {
public:
    static QString path(const QString& root);
    // The id held in the file; when the file is missing or holds no valid id, a new id, written to the
    // file when possible. Failures are logged and never stop the server.
    static QString readOrCreate(const QString& root);
};

} // namespace Korrin
