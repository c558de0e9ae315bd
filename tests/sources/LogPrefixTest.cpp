/*
 * Pins down the scanner on small source texts, then applies it to the real source tree. The first
 * two tests feed literal snippets to LogPrefixScanner and compare the stale names and line numbers
 * it reports. The last test scans the files of the listed top folders, groups the scanners by
 * directory, and accepts a prefix if its own file, a file in the same directory or the list of
 * kept prefixes accounts for it. What remains is printed as one failure message.
 */
#include "LogPrefixScanner.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <map>
#include <set>

namespace {

using SourceTests::LogPrefixScanner;

// One source text and the names expected to be reported for it.
struct ScannerCase
{
    // Printed when the case fails, since the cases share one assertion.
    const char* what;
    const char* source;
    // Compared as a whole, so order and repetitions count; empty means that no prefix is stale.
    std::vector<QString> stale;
};

TEST(LogPrefixScanner, ReportsAPrefixWhoseFunctionTheFileDoesNotDefine)
{
    // Most pairs differ in one detail that decides the outcome. In "only called here" the text
    // Store::load( does occur, but within the braces of Cache::fill, so the prefix is stale. In
    // "free function of a namespace" the innermost scope is the namespace Trace, which serves as
    // owner just as a class would. The last case has its name after other words, so it yields no
    // prefix, and its 1'000 must not open a character literal.
    const std::vector<ScannerCase> cases = {
        {"out of line", "void Store::load(int id)\n{\n    trace(\"Store::load # %d\", id);\n}\n", {}},
        {"renamed function", "void Store::loadAll()\n{\n    trace(\"Store::load # none\");\n}\n", {"Store::load"}},
        {"other class", "void Cache::load()\n{\n    trace(\"Store::load # none\");\n}\n", {"Store::load"}},
        {"only called here", "void Cache::fill()\n{\n    Store::load(1);\n    trace(\"Store::load # x\");\n}\n",
         {"Store::load"}},
        {"inside a namespace", "namespace Db {\nStore::Store()\n{\n    trace(\"Store::Store # made\");\n}\n}\n", {}},
        {"inline in the class body",
         "class Store : public Base<int>\n{\npublic:\n    void load() const\n    {\n        trace(\"Store::load # x\");\n    }\n};\n",
         {}},
        {"inline in another class",
         "class Cache\n{\n    void load() { trace(\"Store::load # x\"); }\n};\n", {"Store::load"}},
        {"free function of a namespace", "namespace Db {\nnamespace Trace {\nvoid init()\n{\n    log(\"Trace::init # up\");\n}\n}\n}\n",
         {}},
        {"template member", "template <typename T>\nvoid Store<T>::load()\n{\n    trace(\"BUG - Store::load # x\");\n}\n", {}},
        {"destructor", "Store::~Store()\n{\n    trace(\"Store::~Store # gone\");\n}\n", {}},
        {"nested class", "void Mail::Sender::send()\n{\n    warn(\"Mail::Sender::send # %s\");\n}\n", {}},
        {"name in a comment only", "// void Store::load()\nvoid f()\n{\n    trace(\"Store::load # x\");\n}\n", {"Store::load"}},
        {"name in a string only", "void f()\n{\n    g(\"void Store::load() {\");\n    trace(\"Store::load # x\");\n}\n",
         {"Store::load"}},
        {"not a prefix", "void f()\n{\n    trace(\"the Store::load # x\", 'a', 1'000);\n}\n", {}},
    };
    for (const ScannerCase& c : cases) {
        std::vector<QString> stale;
        for (const auto& p : LogPrefixScanner(QString::fromUtf8(c.source)).stalePrefixes())
            stale.push_back(p.name);
        EXPECT_EQ(stale, c.stale) << c.what;
    }
}

TEST(LogPrefixScanner, GivesTheLineOfEachPrefix)
{
    const LogPrefixScanner scanner(QStringLiteral("/* \"A::b # x\" */\nvoid A::b()\n{\n    t(\"A::b # one\");\n\n    t(R\"(A::c # two)\");\n}\n"));
    ASSERT_EQ(scanner.prefixes().size(), 2u);
    EXPECT_EQ(scanner.prefixes()[0].name, QStringLiteral("A::b"));
    EXPECT_EQ(scanner.prefixes()[0].line, 4);
    EXPECT_EQ(scanner.prefixes()[1].name, QStringLiteral("A::c"));
    EXPECT_EQ(scanner.prefixes()[1].line, 6);
}

// Prefixes that log texts administrators and their tools already know carry, kept though the function that
// writes them has another name here.
const std::set<QString> kKeptPrefixes = {
    "AttributeFlag::clearFlags", "AttributeFlag::clearValue", "AttributeFlag::setFlags", "AttributeFlag::setValue",
    "AttributeFlagsT::set", "AttributeGroups::addGroup", "AttributeSizeT::eventProcess", "BundleReader::read",
    "Calloway::Unsubscribe", "ClientStateModel::subscribeProperties", "DBMigrationCore::getTableVersion",
    "DBMigrationCore::setTableVersion", "DBMigrations::ensureThatVersionsTableExists",
    "DocumentStorageJSON::flushChangesToDiskBg", "DocumentStorageJSON::jsonNode",
    "DocumentStoragePSQL::loadChildAttributesFromSqlInternal", "DocumentStoragePSQL::loadDocumentfromSqlInternal",
    "DocumentStoragePSQL::loadRootNodeFromSqlInternal", "ServerActionAttributeVectorElementSet::performDocumentSync",
    "ServerActionAttributeVectorSet::performDocumentSync", "ServerDocumentConnection::setClientTransientRoot",
    "ServerDocumentHandler::finish", "ServerHandShakeHandler::reconnectReceived",
    "ServerHandShakeReceiver::initKeyReceived", "Workspace::parseCommand",
};

// Every "Class::method #" prefix of a log text in the libraries and programs names a function that its
// file defines, or that a file beside it defines (a class's functions may be spread over a folder), so
// that a log line leads the reader to the code that wrote it.
TEST(LogPrefixes, NameAFunctionOfTheirFileOrFolder)
{
    const QString root = QStringLiteral(BREVIA_SOURCE_DIR);
    // The scanners are kept until the whole tree is read, because a prefix may be defined in a
    // file that is visited later.
    std::map<QString, std::vector<std::pair<QString, LogPrefixScanner>>> folders;
    for (const char* top : {"platform", "gantry", "Korrin", "quillon", "folders", "Calloway", "server-app",
                            "qv-brevia-server"}) {
        // The iterator descends into subfolders, but the key used below is a file's immediate
        // directory. Files in a folder and in its subfolder therefore do not vouch for each other.
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(top), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            // Cutting off the root and its slash leaves a path relative to the checkout for the
            // message.
            folders[it.fileInfo().path()].emplace_back(file.fileName().mid(root.size() + 1),
                                                      LogPrefixScanner(QString::fromUtf8(file.readAll())));
        }
    }
    QStringList stale;
    size_t files = 0;
    // stalePrefixes() has already tried the file itself, so the other scanners of the folder are
    // asked only about names that failed there and are not on the kept list. Each leftover is
    // written as file:line: name.
    for (const auto& [folder, scanners] : folders) {
        files += scanners.size();
        for (const auto& [name, scanner] : scanners)
            for (const auto& p : scanner.stalePrefixes())
                if (!kKeptPrefixes.count(p.name)
                    && std::none_of(scanners.begin(), scanners.end(),
                                 [&](const auto& other) { return other.second.definesFunction(p.name); }))
                    stale << QStringLiteral("%1:%2: %3").arg(name).arg(p.line).arg(p.name);
    }
    // Without this lower bound a wrong root or an empty tree would pass, as no files means no
    // stale prefixes.
    EXPECT_GT(files, 500u);
    EXPECT_TRUE(stale.isEmpty()) << stale.join(QLatin1Char('\n')).toStdString();
}

} // namespace
