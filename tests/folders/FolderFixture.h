#pragma once

#include "support/serverindex/IndexServerFixture.h"

#include "folders/Folder.h"
#include "folders/ServerIndexRootFolder.h"

#include "futures/Future.h"
#include "support/QtPrintTo.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace FolderTest {

// A real server on the JSON store with two real clients of one user, each with a folder tree over its own
// replica of the server index. Main thread.
class FolderFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs both clients' work until done holds (bounded wait).
    bool pump(const std::function<bool()>& done);
    // Runs both clients' work until the future completes; its failure text, empty on success.
    template <typename T>
    QString outcome(Futures::Future<T>& future)
    {
        if (!pump([&] { return future.isReady(); }))
            return QStringLiteral("(not completed)");
        return failureText(future.result());
    }
public:
    template <typename T>
    static QString failureText(const Futures::Try<T>& result)
    {
        if (!result.hasException())
            return QString();
        const std::exception* error = result.exception().get_exception();
        return error ? QString::fromUtf8(error->what()) : QStringLiteral("(not a standard exception)");
    }

protected:
    // The titles of a folder's entries, "c:" for canvases and "f:" for folders, sorted.
    static QStringList titles(const std::shared_ptr<Brevia::Folder>& folder);
    // A folder of that id and title made on the server below parent; waits until both clients list it.
    std::shared_ptr<Korrin::ServerNode> addFolder(const std::shared_ptr<Korrin::ServerNode>& parent, const QByteArray& id,
                                                  const QString& title);
    // A canvas of the user made on the server in folder; waits until both clients list it. Returns its index entry.
    std::shared_ptr<Korrin::ServerNode> addCanvas(const std::shared_ptr<Korrin::ServerNode>& folder,
                                                  const QString& title);
    // Gives the stored canvas of the entry a main password and lists it again, so that both clients see
    // the entry as protected.
    void protect(const std::shared_ptr<Korrin::ServerNode>& entry, const QString& password);
    // Both clients' folder of that id, as their trees give it.
    std::shared_ptr<Brevia::Folder> folderA(const QByteArray& id) { return rootA->findSubfolder(QString::fromUtf8(id)); }
    std::shared_ptr<Brevia::Folder> folderB(const QByteArray& id) { return rootB->findSubfolder(QString::fromUtf8(id)); }

    IndexTest::IndexServer server;
    IndexTest::Account alice;
    std::shared_ptr<Korrin::ServerNode> home;
    std::unique_ptr<IndexTest::IndexClient> clientA;
    std::unique_ptr<IndexTest::IndexClient> clientB;
    std::shared_ptr<Brevia::ServerIndexRootFolder> rootA;
    std::shared_ptr<Brevia::ServerIndexRootFolder> rootB;
};

} // namespace FolderTest
