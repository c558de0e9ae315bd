/*
 * Checks how PsqlReferencedAssets records the asset hashes of each document and how it finds the
 * documents that use a hash. replace() swaps all rows of one document at once, and rows() shows
 * the table afterwards as "document hash" lines. documentsWith() works on a query the caller has
 * prepared with a :hash placeholder, so the tests supply their own union over the node tables.
 */
#include "NodeTablesFixture.h"
#include "support/TraceCapture.h"

#include "storage/sql/PsqlReferencedAssets.h"

#include <stdexcept>

using namespace Korrin;

namespace {

class PsqlReferencedAssetsTest : public NodeTablesFixture {
protected:
    bool replace(const QByteArray& id, const QList<QByteArray>& hashes)
    {
        return onWorker(*connection, [&] { return PsqlReferencedAssets::replace(*connection, id, hashes); });
    }

    QStringList rows()
    {
        return column("SELECT document_id || ' ' || asset_hash FROM document_referenced_assets ORDER BY 1");
    }

    // The documents whose test nodes hold the hash, through a union like the store's asset statement.
    QList<QByteArray> documentsWith(const QByteArray& hash)
    {
        return onWorker(*connection, [&] {
            QSqlQuery query(connection->database());
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT DISTINCT document_id FROM test_nodes WHERE \"picture\" = :hash UNION "
                                         "SELECT DISTINCT document_id FROM test_nodes WHERE \"label\" = :hash"));
            return PsqlReferencedAssets::documentsWith(&query, hash);
        });
    }
};

TEST_F(PsqlReferencedAssetsTest, TheRowsOfADocumentAreReplacedAsAWhole)
{
    // The repeated "aa", the null hash and the empty hash leave no rows of their own, so five
    // entries become two rows.
    EXPECT_TRUE(replace("d1", {"aa", "bb", "aa", QByteArray(), ""}));
    EXPECT_TRUE(replace("d2", {"cc"}));
    EXPECT_EQ(rows(), (QStringList{"d1 aa", "d1 bb", "d2 cc"}));
    EXPECT_TRUE(replace("d1", {"dd"}));
    EXPECT_EQ(rows(), (QStringList{"d1 dd", "d2 cc"}));
    EXPECT_TRUE(replace("d1", {}));
    EXPECT_EQ(rows(), QStringList{"d2 cc"});
}

TEST_F(PsqlReferencedAssetsTest, AFailedInsertKeepsTheRowsRecordedBefore)
{
    ASSERT_TRUE(replace("d1", {"aa", "bb"}));
    // The constraint accepts "cc" and refuses "bad", so the replacement fails on one of its
    // inserts. The old rows must then come back, which requires the delete and the inserts to be
    // undone together.
    ASSERT_TRUE(exec("ALTER TABLE document_referenced_assets ADD CONSTRAINT refused CHECK (asset_hash <> 'bad')"));
    TestSupport::TraceCapture trace;
    EXPECT_FALSE(replace("d1", {"cc", "bad"}));
    EXPECT_EQ(rows(), (QStringList{"d1 aa", "d1 bb"}));
    EXPECT_EQ(trace.count("DocumentStoragePSQL::persistReferencedAssets # Rolled back the assets of d1"), 1);
    // A further replacement shows that the session is not left inside the failed transaction.
    EXPECT_TRUE(replace("d1", {"cc"}));
    EXPECT_EQ(rows(), QStringList{"d1 cc"});
}

TEST_F(PsqlReferencedAssetsTest, DocumentsWithAnAssetAreListedOnce)
{
    // d1 matches in both columns and in two rows, d2 by its label alone, and d3 not at all. The d4
    // row below sits in the child table and is found through inheritance.
    ASSERT_TRUE(exec("INSERT INTO test_nodes (id, document_id, picture, label) VALUES ('1', 'd1', 'h', 'h'), "
                     "('2', 'd1', 'h', NULL), ('3', 'd2', 'x', 'h'), ('4', 'd3', 'x', NULL)"));
    ASSERT_TRUE(exec("INSERT INTO test_child_nodes (id, document_id, picture) VALUES ('5', 'd4', 'h')"));
    QList<QByteArray> ids = documentsWith("h");
    // A UNION does not promise an order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<QByteArray>{"d1", "d2", "d4"}));
    EXPECT_TRUE(documentsWith("none").isEmpty());
    // A null query counts as no match and does not throw.
    EXPECT_TRUE(PsqlReferencedAssets::documentsWith(nullptr, "h").isEmpty());
}

TEST_F(PsqlReferencedAssetsTest, AFailedLookupThrows)
{
    const std::string error = onWorker(*connection, [&]() -> std::string {
        QSqlQuery query(connection->database());
        query.prepare(QStringLiteral("SELECT document_id FROM no_such_table WHERE x = :hash"));
        // The exception is caught inside the lambda and turned into text, so it never has to leave
        // the onWorker call.
        try {
            PsqlReferencedAssets::documentsWith(&query, "h");
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "nothing thrown";
    });
    EXPECT_EQ(error, "SQL query failed");
}

} // namespace
