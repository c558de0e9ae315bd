#include "palmyre/BramwellRoot.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

// The installation root is the folder above the one holding the platform libraries: in the build tree,
// the folder above Ferrow's.
TEST(BramwellRoot, IsTheParentOfTheFolderOfThePlatformLibraries)
{
    QDir expected = QFileInfo(QStringLiteral(BREVIA_FERROW_LIBRARY)).canonicalPath();
    ASSERT_TRUE(expected.cdUp());
    EXPECT_EQ(QFileInfo(Palmyre::bramwellRoot()).canonicalFilePath(), expected.canonicalPath());
}
