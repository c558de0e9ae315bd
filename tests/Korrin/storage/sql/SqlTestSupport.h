#pragma once

#include "sql/DBMigration.h"
#include "sql/DBMigrationList.h"
#include "sql/SqlConnection.h"

#include "futures/Future.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Runs f on the connection's worker thread and waits for its result.
template <typename F>
auto onWorker(Korrin::SqlConnection& connection, F&& f)
{
    return Futures::via(&connection, std::forward<F>(f)).get();
}

// A code step that records that it ran, runs its statements and then reports the given outcome.
class ScriptedMigration : public Korrin::DBMigration {
public:
    ScriptedMigration(const QString& module, int version, std::shared_ptr<std::vector<int>> ran,
                      QStringList statements = {}, bool succeed = true)
        : DBMigration(module, version), m_ran(std::move(ran)), m_statements(std::move(statements)),
          m_succeed(succeed)
    {
    }

    bool migrate(Korrin::SqlConnection& connection) override
    {
        m_ran->push_back(targetVersion());
        return applyCommands(connection, m_statements) && m_succeed;
    }

private:
    std::shared_ptr<std::vector<int>> m_ran;
    QStringList m_statements;
    bool m_succeed;
};

// A list of the given steps.
inline std::shared_ptr<Korrin::DBMigrationList> listOf(std::initializer_list<std::shared_ptr<Korrin::DBMigration>> steps)
{
    auto list = std::make_shared<Korrin::DBMigrationList>();
    for (const auto& step : steps)
        list->migrations.append(step);
    return list;
}

// The steps of a list up to and including the version.
inline std::shared_ptr<Korrin::DBMigrationList> truncated(const Korrin::DBMigrationList& list, int version)
{
    auto copy = std::make_shared<Korrin::DBMigrationList>();
    for (const auto& step : list.migrations)
        if (step->targetVersion() <= version)
            copy->migrations.append(step);
    return copy;
}
