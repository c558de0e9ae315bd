// Drives the command-line parser with the program's own option set and arbitrary words (the input split at
// NUL bytes). The parser must keep argv[0], leave the words it does not take in their order as a
// subsequence of the original, answer exactly those words, and take a word only as a known option, as the
// "--no-" form of a known flag, or as the value that directly follows a value option.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_command_line -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "qv-brevia-server/ProgramOptions.h"

#include "ostrel/Attribute.h"
#include "ostrel/AttributeT.h"
#include "ostrel/CmdParser.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool isFlag(Ostrel::Node& node, const QByteArray& name)
{
    return dynamic_cast<Ostrel::AttributeT<bool>*>(node.attribute(name)) != nullptr;
}

// Whether the word names an option of the node: "--name", or "--no-name" for a flag.
bool namesOption(Ostrel::Node& node, const QByteArray& word)
{
    if (!word.startsWith("--") || word.size() == 2)
        return false;
    const QByteArray name = word.mid(2);
    if (node.attribute(name))
        return true;
    return name.startsWith("no-") && isFlag(node, name.mid(3));
}

void run(const QByteArray& input)
{
    QList<QByteArray> words = input.split('\0');
    QByteArray program("qv-brevia-server");
    std::vector<char*> argv{program.data()};
    for (QByteArray& word : words)
        argv.push_back(word.data());
    const std::vector<char*> original = argv;
    argv.push_back(nullptr);
    int argc = int(original.size());

    Brevia::ProgramOptions options;
    const QStringList leftovers = Ostrel::CmdParser::parse(argc, argv.data(), options.node);

    require(argc >= 1 && argc <= int(original.size()));
    require(argv[0] == program.data());
    require(argv[argc] == nullptr);
    require(leftovers.size() == argc - 1);
    for (int i = 1; i < argc; ++i)
        require(leftovers.at(i - 1) == QString::fromLocal8Bit(argv[i]));

    // The kept words in their original order; every word skipped between two kept ones was taken.
    size_t at = 1;
    for (int i = 1; i < argc; ++i) {
        while (at < original.size() && original[at] != argv[i]) {
            const QByteArray taken(original[at]);
            const bool asOption = namesOption(options.node, taken);
            const bool asValue = at > 1 && namesOption(options.node, QByteArray(original[at - 1]))
                && !isFlag(options.node, QByteArray(original[at - 1]).mid(2));
            require(asOption || asValue);
            ++at;
        }
        require(at < original.size());
        ++at;
    }
}

void writeSeeds(const QString& dir)
{
    const auto save = [&](const char* name, const QList<QByteArray>& words) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        require(file.open(QIODevice::WriteOnly));
        file.write(words.join('\0'));
    };
    save("help", {"--help"});
    save("config_and_verbose", {"--server-config", "/etc/brevia.ini", "--verbose"});
    save("no_flag", {"--no-crash-reporter", "extra"});
    save("value_at_end", {"--verbose", "--create-user"});
    save("skip_list", {"--backup", "--backup-skip", "assets,logs", "--backup-delete"});
    save("double_dash", {"--", "--", "-x"});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    run(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
