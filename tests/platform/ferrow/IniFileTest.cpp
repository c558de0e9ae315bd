/*
 * Tests the INI reader and writer alone, against each other and against QSettings. Values are
 * addressed as "section/key", and keys that stand before any section or under [General] have no
 * prefix. Parsed values are compared as text, while setValue() takes typed variants, so the round
 * trip compares text forms. The QSettings test guards the file format itself, which a reader and
 * writer sharing the same mistake would not reveal.
 */
#include "ferrow/IniFile.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using Ferrow::IniFile;

namespace {

TEST(IniFileTest, ParsesSectionsCommentsAndQuotes)
{
    IniFile ini;
    ASSERT_TRUE(ini.parse("top = level\n"
                          "; a comment\n"
                          "# another comment\n"
                          "[system]\n"
                          "  port =  4440  \n"
                          "root=/var/lib/x ; trailing comment\n"
                          "list=a,b,c\n"
                          "quoted=\"  spaced, \\\"q\\\" \\\\ ; not a comment\" ignored\n"
                          "empty=\n"
                          "\r\n"
                          "[smtp]\r\n"
                          "host=mail.example\r\n"
                          "[General]\n"
                          "other=1\n"));
    EXPECT_EQ(ini.value("top").toString(), QStringLiteral("level"));
    EXPECT_EQ(ini.value("system/port").toString(), QStringLiteral("4440"));
    EXPECT_EQ(ini.value("system/root").toString(), QStringLiteral("/var/lib/x"));
    EXPECT_EQ(ini.value("system/list").toString(), QStringLiteral("a,b,c")); // text, never a list
    EXPECT_EQ(ini.value("system/quoted").toString(), QStringLiteral("  spaced, \"q\" \\ ; not a comment"));
    // A key with nothing after "=" is present with an empty value, unlike an absent key, whose
    // value is invalid or the caller's default.
    EXPECT_TRUE(ini.contains("system/empty"));
    EXPECT_EQ(ini.value("system/empty").toString(), QString());
    EXPECT_EQ(ini.value("smtp/host").toString(), QStringLiteral("mail.example"));
    EXPECT_EQ(ini.value("other").toString(), QStringLiteral("1"));
    EXPECT_FALSE(ini.value("system/absent").isValid());
    EXPECT_EQ(ini.value("system/absent", 7).toInt(), 7);
}

TEST(IniFileTest, RefusesMalformedInput)
{
    // In order: no closing bracket, no "=", no key before "=", no closing quote. The first text
    // has a good line after the bad one, yet the object must still end up empty.
    const char* bad[] = {"[section\nkey=1\n", "just words\n", "=value\n", "key=\"unterminated\n"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        IniFile ini;
        EXPECT_FALSE(ini.parse(text));
        EXPECT_TRUE(ini.isEmpty());
    }
    IniFile ini;
    EXPECT_FALSE(ini.parseFile("/nonexistent/dir/file.ini"));
}

TEST(IniFileTest, WriteThenParseGivesTheSameValues)
{
    IniFile ini;
    ini.setValue("system/port", 4440);
    ini.setValue("system/enabled", true);
    ini.setValue("system/ratio", 0.1);
    ini.setValue("system/url", QUrl("https://example.com/a?b=c"));
    // Holds the characters that mean something in the format: comma, semicolon, "=", quote and
    // backslash. The padded and two-line values below would likewise be damaged if written without
    // quoting or escaping.
    ini.setValue("smtp/password", QStringLiteral("p,a;s=s\"w\\o rd"));
    ini.setValue("smtp/blank", QString());
    ini.setValue("smtp/padded", QStringLiteral("  x  "));
    ini.setValue("smtp/lines", QStringLiteral("one\ntwo"));
    // The largest 64-bit value. Going through a double would round it up to 18446744073709551616,
    // and a signed integer cannot hold it.
    ini.setValue("system/huge", quint64(18446744073709551615ULL));
    // Set after both sections exist. Written plainly at the end of the text it would fall under
    // the last section and come back as "smtp/bare".
    ini.setValue("bare", QStringLiteral("top"));
    ini.setValue("system/port", 4441); // replaces in place

    const QByteArray text = ini.write();
    // Sections in first-seen order, keys in insertion order.
    EXPECT_LT(text.indexOf("[system]"), text.indexOf("[smtp]"));
    // The port was set again last but keeps its first place, so replacing does not move a key.
    EXPECT_LT(text.indexOf("port="), text.indexOf("enabled="));
    EXPECT_TRUE(text.contains("enabled=true\n"));
    EXPECT_TRUE(text.contains("ratio=0.1\n"));

    IniFile back;
    ASSERT_TRUE(back.parse(text));
    // The loop below visits only the keys that were set, so this count is what catches extra keys
    // in the parsed result.
    EXPECT_EQ(back.keys().size(), ini.keys().size());
    for (const QString& key : ini.keys()) {
        SCOPED_TRACE(key.toStdString());
        const QVariant original = ini.value(key);
        const QString expected = original.userType() == QMetaType::Bool
                                     ? (original.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                     : original.toString();
        EXPECT_EQ(back.value(key).toString(), expected);
    }
    EXPECT_EQ(back.value("system/port").toInt(), 4441);
    EXPECT_EQ(back.value("system/huge").toULongLong(), 18446744073709551615ULL);
}

TEST(IniFileTest, WrittenFileIsReadableByQSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("server.ini");
    IniFile ini;
    // QSettings splits an unquoted value at its commas into a list, whose toString() is empty, so
    // this passes only if the writer quotes the value.
    ini.setValue("system/log-path", QStringLiteral("/var/log/with, comma"));
    ini.setValue("system/port", 4440);
    ini.setValue("system/verbose", false);
    ini.setValue("bare", QStringLiteral("x"));
    ASSERT_TRUE(ini.writeToFile(path));

    QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(settings.status(), QSettings::NoError);
    EXPECT_EQ(settings.value("system/log-path").toString(), QStringLiteral("/var/log/with, comma"));
    EXPECT_EQ(settings.value("system/port").toInt(), 4440);
    EXPECT_EQ(settings.value("system/verbose").toBool(), false);
    EXPECT_EQ(settings.value("bare").toString(), QStringLiteral("x"));

    IniFile back;
    ASSERT_TRUE(back.parseFile(path));
    EXPECT_EQ(back.value("system/log-path").toString(), QStringLiteral("/var/log/with, comma"));
    // The writer does not create a missing parent folder; it reports failure.
    EXPECT_FALSE(ini.writeToFile(dir.filePath("missing-dir/server.ini")));
}

} // namespace
