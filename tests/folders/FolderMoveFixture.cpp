/*
 * Lays out source and target folders for the move and copy tests and turns a folder into one
 * comparable string. The layouts are made on the server, entries to move are picked from client
 * A's source, and the outcome is compared as strings in both clients' trees. The current round's
 * ids tie these steps together.
 */
#include "FolderMoveFixture.h"

#include "documents/ServerNode.h"

namespace FolderTest {

using Brevia::Folder;

QString shape(const std::shared_ptr<Folder>& folder)
{
    if (!folder)
        return QStringLiteral("(none)");
    QStringList parts;
    // Each subfolder is written by a recursive call, so an empty one appears as "f:inner{}".
    for (const Folder::Entry& entry : folder->cachedEntries()) {
        if (entry.type == Folder::Entry::CanvasEntry)
            parts << "c:" + entry.title;
        else
            parts << "f:" + entry.title + "{" + shape(folder->subfolder(entry.id, false)) + "}";
    }
    // Every level is sorted on its own and with regard to case. A space sorts before letters and
    // capitals before small ones, so " plan" comes before "Alpha" in an expected string.
    parts.sort();
    return parts.join(',');
}

void FolderMove::SetUp()
{
    FolderFixture::SetUp();
    freshFolders();
}

void FolderMove::freshFolders()
{
    ++round;
    srcId = "f-src-" + QByteArray::number(round);
    dstId = "f-dst-" + QByteArray::number(round);
    src = addFolder(home, srcId, QStringLiteral("Source %1").arg(round));
    dst = addFolder(home, dstId, QStringLiteral("Target %1").arg(round));
}

QList<Folder::Entry> FolderMove::entriesOf(const QStringList& wanted)
{
    QList<Folder::Entry> list;
    for (const QString& title : wanted) {
        // Client A must already list the titles; one that is not found fails the test and is left
        // out.
        const auto entry = Folder::entryByTitle(srcA(), title);
        EXPECT_TRUE(entry) << qPrintable(title);
        if (entry)
            list << *entry;
    }
    return list;
}

void FolderMove::expectBoth(const QString& source, const QString& target)
{
    const bool settled = pump([&] {
        return shape(srcA()) == source && shape(dstA()) == target && shape(srcB()) == source && shape(dstB()) == target;
    });
    EXPECT_TRUE(settled);
    // Compared again one by one, so that a failed wait shows which folder differs and how.
    EXPECT_EQ(shape(srcA()), source);
    EXPECT_EQ(shape(dstA()), target);
    EXPECT_EQ(shape(srcB()), source);
    EXPECT_EQ(shape(dstB()), target);
}

void FolderMove::canvases()
{
    for (const char* title : {"Alpha", "Plan", "Zed"})
        addCanvas(src, QString::fromUtf8(title));
    addCanvas(dst, QStringLiteral(" plan"));
}

void FolderMove::nested()
{
    const auto work = addFolder(src, "f-work-" + QByteArray::number(round), QStringLiteral("Work"));
    addCanvas(work, QStringLiteral("Doc"));
    const auto inner = addFolder(work, "f-inner-" + QByteArray::number(round), QStringLiteral("Inner"));
    addCanvas(inner, QStringLiteral("Deep"));
    const auto work2 = addFolder(dst, "f-work2-" + QByteArray::number(round), QStringLiteral("work"));
    addCanvas(work2, QStringLiteral("doc"));
    addFolder(work2, "f-inner2-" + QByteArray::number(round), QStringLiteral("inner"));
}

} // namespace FolderTest
