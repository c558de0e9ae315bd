#pragma once

#include <QString>

namespace Brevia {

// Fills the missing "sql/" keys of the configuration file (database and role name, a generated
// password), makes the file readable by the service account only, then becomes the user postgres and,
// connected to the local PostgreSQL server over its socket, creates the role and the database and
// sets the role's password and the database's options. Existing roles and databases stay. Throws
// std::runtime_error with the message to log.
void configureDb(const QString& configPath);

} // namespace Brevia
