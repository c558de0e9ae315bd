/*
 * Fills a temporary directory with one sample of each kind of stored content plus some foreign
 * files, calls clearDb() on settings that point there, and checks which paths are left. No server
 * is started, as clearDb() works from the settings alone. Both cases use the same files and differ
 * only in the JSON store switch.
 */
#include "server/KorrinServer.h"
#include "config/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Korrin::KorrinServer;
using Korrin::Settings;

const QString kDocumentDir = QStringLiteral("json/0b6f1c2e-3d4a-4b5c-8d9e-0f1a2b3c4d5e");
// The name does not begin with the folder's "ab", so the removal expected below cannot depend on
// the two matching.
const QString kAssetFile = QStringLiteral("assets/ab/") + QString(64, QLatin1Char('a'));
const QString kMipmapFile = QStringLiteral("mipmaps/") + QString(64, QLatin1Char('b')) + QStringLiteral(".1.2");
// Files beside the content that the clearing must leave alone.
const QStringList kForeign = {QStringLiteral("json/notes/readme.txt"), QStringLiteral("assets/readme.txt"),
                              QStringLiteral("mipmaps/readme.txt")};

// A failed ASSERT leaves only this function, not the calling test. The file is closed on return,
// so its content is written before the clearing runs.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

struct ClearCase {
    const char* name;
    bool jsonEnabled;
};

class ClearDbTest : public ::testing::TestWithParam<ClearCase> {};

// Clearing removes the store's documents and account database (only while the JSON store is on),
// the asset files and the mipmap levels; files of other names stay.
TEST_P(ClearDbTest, RemovesTheContentTheSettingsPointAt)
{
    QTemporaryDir root;
    // Without a valid directory the path would be empty and base would become "/", so the test
    // must stop before anything is created or cleared.
    ASSERT_TRUE(root.isValid());
    const QString base = root.path() + "/";
    Settings settings;
    settings.setRoot(root.path());
    settings.setSqlEnabled(false);
    settings.setJsonStorageEnabled(GetParam().jsonEnabled);
    settings.setJsonStorageRootDir(base + "json");
    settings.setAssetDir(base + "assets");
    settings.setMipmapCacheDir(base + "mipmaps");
    for (const QString& path : {kDocumentDir + "/document.json", QStringLiteral("json/users.db"), kAssetFile, kMipmapFile})
        touch(base + path);
    for (const QString& path : kForeign)
        touch(base + path);

    KorrinServer::clearDb(settings);

    // With the store off, the document directory and users.db must survive even though the
    // settings still name their directory; the asset and mipmap checks below do not depend on the
    // switch.
    const bool jsonGone = GetParam().jsonEnabled;
    EXPECT_EQ(QFileInfo::exists(base + kDocumentDir), !jsonGone);
    EXPECT_EQ(QFileInfo::exists(base + "json/users.db"), !jsonGone);
    EXPECT_FALSE(QFileInfo::exists(base + kAssetFile));
    EXPECT_FALSE(QFileInfo::exists(base + kMipmapFile));
    for (const QString& path : kForeign)
        EXPECT_TRUE(QFileInfo::exists(base + path)) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Server, ClearDbTest,
                         ::testing::Values(ClearCase{"JsonStore", true}, ClearCase{"NoJsonStore", false}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

} // namespace
