#pragma once

#include "config/Settings.h"
#include "sql/SqlSettings.h"

#include <QString>

namespace TestSupport {

// A real server of this library on the PostgreSQL store, for the tests that run one on a database of the
// test cluster: the common settings of JsonStoreServer with the SQL store instead of the JSON store.
class PostgresStoreServer
{
public:
    // The common settings on the data root with the store in the database that sql reaches.
    static Korrin::Settings settings(const QString& root, const Korrin::SqlSettings& sql);
};

} // namespace TestSupport
