#pragma once

#include "FolderFixture.h"

#include <QStringList>

#include <memory>

namespace FolderTest {

// The folder's contents at every depth, sorted: "c:Doc", "f:inner{c:Deep}".
QString shape(const std::shared_ptr<Brevia::Folder>& folder);

// Fresh source and target folders in the home folder for each case of a table, the layouts the cases
// start from, and the checks of the result in both clients.
class FolderMove : public FolderFixture
{
protected:
    void SetUp() override;

    // A new pair of source and target folders, with ids of their own, for each case of a table.
    void freshFolders();
    std::shared_ptr<Brevia::Folder> srcA() { return folderA(srcId); }
    std::shared_ptr<Brevia::Folder> dstA() { return folderA(dstId); }
    std::shared_ptr<Brevia::Folder> srcB() { return folderB(srcId); }
    std::shared_ptr<Brevia::Folder> dstB() { return folderB(dstId); }

    // The entries of the source with these titles, in this order.
    QList<Brevia::Folder::Entry> entriesOf(const QStringList& wanted);
    // Waits until both clients show the expected source and target.
    void expectBoth(const QString& source, const QString& target);

    // Source: canvases Alpha, Plan, Zed; target: a canvas " plan".
    void canvases();
    // Source: Work{Doc, Inner{Deep}}; target: work{doc, inner{}}.
    void nested();

    int round = 0;
    QByteArray srcId;
    QByteArray dstId;
    std::shared_ptr<Korrin::ServerNode> src;
    std::shared_ptr<Korrin::ServerNode> dst;
};

} // namespace FolderTest
