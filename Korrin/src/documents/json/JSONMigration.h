#pragma once

#include <QJsonObject>

#include <cstdint>

namespace Korrin {

// One step of a document type's JSON migration: rewrites the metadata and node data objects of a
// stored document from the version before targetVersion to targetVersion.
class JSONMigration {
public:
    explicit JSONMigration(int32_t targetVersion) : m_targetVersion(targetVersion) {}
    JSONMigration(const JSONMigration&) = delete;
    JSONMigration& operator=(const JSONMigration&) = delete;
    virtual ~JSONMigration() = default;

    // Changes both objects in place; false when the step failed.
    virtual bool migrate(QJsonObject& metadata, QJsonObject& nodeData) = 0;

    int32_t targetVersion() const { return m_targetVersion; }

private:
    int32_t m_targetVersion;
};

} // namespace Korrin
