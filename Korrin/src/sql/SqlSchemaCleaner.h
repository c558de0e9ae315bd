#pragma once

#include "sql/PsqlConnection.h"

#include <cstdint>

namespace Korrin {

// A PostgreSQL connection for one job: drops the configured schema with everything in it, and in
// mode Recreate creates it again empty; then its thread ends. init fails when that did not work.
class SqlSchemaCleaner : public PsqlConnection {
public:
    enum class Mode : int32_t { Drop = 0, Recreate = 1 };

    explicit SqlSchemaCleaner(Mode mode);
    ~SqlSchemaCleaner() override;

protected:
    bool prepare(const MigrationLists& lists) override;

private:
    Mode m_mode;
};

} // namespace Korrin
