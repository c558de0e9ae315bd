/*
 * Checks page sizes, rendering and failure results of the PDF manager against a small document
 * written for each test. Its first page is portrait and red, its second landscape and blue, so
 * both a swapped page and a wrong scale show up. Failures are read from the ok flag and the error
 * text of the result.
 */
#include "support/TestImages.h"

#include "ferrow/TemporaryDir.h"
#include "leaflon/PDFManager.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class PDFManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("doc.pdf"));
        // A fatal failure here keeps the test body from running without its document.
        ASSERT_TRUE(TestSupport::writeTestPdf(path, {QSizeF(595, 842), QSizeF(842, 595)}, {Qt::red, Qt::blue}));
    }
    Ferrow::TemporaryDir dir;
    QString path;
    std::shared_ptr<Leaflon::PDFManager> pdf = Leaflon::PDFManager::instance();
};

TEST_F(PDFManagerTest, PageSizesInPointsAndThePageCount)
{
    const auto first = pdf->pageSizeSync(path, 0);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_NEAR(first.width, 595, 0.5);
    EXPECT_NEAR(first.height, 842, 0.5);
    EXPECT_EQ(first.pages, 2u);
    const auto second = pdf->pageSizeSync(path, 1);
    ASSERT_TRUE(second.ok);
    EXPECT_NEAR(second.width, 842, 0.5);
    // Page indices start at 0, so index 2 is just past the end of a two-page document.
    EXPECT_FALSE(pdf->pageSizeSync(path, 2).ok);
}

TEST_F(PDFManagerTest, RenderFitsThePageIntoTheBox)
{
    const auto portrait = pdf->renderPageSync(path, 0, {2048, 2048}, 0xFFFFFFFF);
    ASSERT_TRUE(portrait.ok) << portrait.error.toStdString();
    // The height fills the box and the width follows: 2048 * 595 / 842 is about 1447.2.
    EXPECT_EQ(portrait.image.size(), QSize(1447, 2048));
    EXPECT_EQ(QColor(portrait.image.pixel(700, 1000)), QColor(Qt::red));
    const auto landscape = pdf->renderPageSync(path, 1, {512, 512}, 0xFFFFFFFF);
    ASSERT_TRUE(landscape.ok);
    // Here the width is the limit: 512 * 595 / 842 is about 361.8, rounded to 362.
    EXPECT_EQ(landscape.image.size(), QSize(512, 362));
    EXPECT_EQ(QColor(landscape.image.pixel(256, 180)), QColor(Qt::blue));
}

TEST_F(PDFManagerTest, NotAPdfFailsWithAText)
{
    const QString other = dir.filePath(QStringLiteral("plain.txt"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    // Closing flushes the text to disk before the manager opens the file by its path.
    file.close();
    const auto size = pdf->pageSizeSync(other, 0);
    EXPECT_FALSE(size.ok);
    EXPECT_FALSE(size.error.isEmpty());
    EXPECT_FALSE(pdf->renderPageSync(other, 0, {100, 100}, 0xFFFFFFFF).ok);
    EXPECT_FALSE(pdf->pageSizeSync(dir.filePath(QStringLiteral("missing.pdf")), 0).ok);
}

} // namespace
