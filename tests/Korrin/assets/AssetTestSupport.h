#pragma once

#include "assets/AssetStorage.h"
#include "ferrow/TemporaryDir.h"
#include "futures/Future.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

namespace AssetTest {

// Runs f on the connection's worker thread and waits for its result.
template <typename F>
auto onWorker(Korrin::SqlConnection& connection, F&& f)
{
    return Futures::via(&connection, std::forward<F>(f)).get();
}

inline QByteArray bytes(int size, int seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

inline QByteArray publicHashOf(const QByteArray& content)
{
    return Korrin::AssetStorage::publicHash(Korrin::AssetStorage::privateHashData(content));
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A store over an SQLite account database, in a temporary directory.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = std::make_shared<Korrin::SqliteConnection>(dir.filePath(QStringLiteral("accounts.db")));
        // The account database's own migration creates the asset table.
        ASSERT_TRUE(connection->init(Korrin::SqlSettings(), {Korrin::assetMigrationsSqlite(QString(), QString())}));
    }
    void TearDown() override
    {
        store.reset();
        if (connection)
            onWorker(*connection, [] {}); // statements already queued run before the checks end
    }

    QString root() const { return dir.filePath(QStringLiteral("assets")); }

    std::shared_ptr<Korrin::AssetStorage> start()
    {
        store = Korrin::AssetStorage::create(root(), connection);
        store->waitInit();
        return store;
    }

    bool exec(const QString& sql)
    {
        return onWorker(*connection, [this, sql] {
            QSqlQuery query(connection->database());
            return query.exec(sql);
        });
    }

    void insertRow(const QByteArray& publicHash, const QByteArray& privateHash, qint64 size, bool verified,
                   const QString& name = QString())
    {
        ASSERT_TRUE(onWorker(*connection, [=, this] {
            QSqlQuery query(connection->database());
            query.prepare(QStringLiteral("INSERT INTO asset_files (public_hash, private_hash, size, created, "
                                         "original_filename, verified) VALUES (?, ?, ?, CURRENT_TIMESTAMP, ?, ?)"));
            query.addBindValue(QString::fromLatin1(publicHash.toHex()));
            query.addBindValue(privateHash.isEmpty() ? QVariant(QVariant::String) : QVariant(QString::fromLatin1(privateHash.toHex())));
            query.addBindValue(size);
            query.addBindValue(name);
            query.addBindValue(verified);
            return query.exec();
        }));
    }

    // Waits for every statement queued so far, then reads one value.
    QVariant scalar(const QString& sql)
    {
        return onWorker(*connection, [this, sql] {
            QSqlQuery query(connection->database());
            if (!query.exec(sql) || !query.next())
                return QVariant();
            return query.value(0);
        });
    }

    QVariant rowVerified(const QByteArray& publicHash)
    {
        return scalar(QStringLiteral("SELECT verified FROM asset_files WHERE public_hash = '%1'")
                          .arg(QString::fromLatin1(publicHash.toHex())));
    }

    QString pathFor(const QByteArray& publicHash, const QString& name = QString()) const
    {
        return root() + QLatin1Char('/') + Korrin::AssetStorage::relativeFilePath(publicHash, name);
    }

    Ferrow::TemporaryDir dir;
    std::shared_ptr<Korrin::SqliteConnection> connection;
    std::shared_ptr<Korrin::AssetStorage> store;
};

} // namespace AssetTest
