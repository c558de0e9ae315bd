#include "ostrel/CmdParser.h"

#include "ostrel/AttributeStringList.h"
#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"

#include <QByteArray>

#include <vector>

namespace Ostrel {

namespace {

AttributeT<bool>* asFlag(Attribute* attribute)
{
    return dynamic_cast<AttributeT<bool>*>(attribute);
}

} // namespace

QStringList CmdParser::parse(int& argc, char** argv, Node& options)
{
    std::vector<char*> kept;
    if (argc > 0)
        kept.push_back(argv[0]);
    QStringList leftovers;
    auto leave = [&](int i) {
        kept.push_back(argv[i]);
        leftovers << QString::fromLocal8Bit(argv[i]);
    };
    for (int i = 1; i < argc; ++i) {
        const QByteArray word(argv[i]);
        if (!word.startsWith("--") || word.size() == 2) {
            leave(i);
            continue;
        }
        const QByteArray name = word.mid(2);
        if (Attribute* attribute = options.attribute(name)) {
            if (AttributeT<bool>* flag = asFlag(attribute)) {
                flag->setValue(true);
                continue;
            }
            if (i + 1 < argc && attribute->set(QString::fromLocal8Bit(argv[i + 1]))) {
                ++i;
                continue;
            }
            leave(i);
            continue;
        }
        if (name.startsWith("no-")) {
            if (AttributeT<bool>* flag = asFlag(options.attribute(name.mid(3)))) {
                flag->setValue(false);
                continue;
            }
        }
        leave(i);
    }
    for (size_t i = 0; i < kept.size(); ++i)
        argv[i] = kept[i];
    if (static_cast<int>(kept.size()) < argc)
        argv[kept.size()] = nullptr;
    argc = static_cast<int>(kept.size());
    return leftovers;
}

} // namespace Ostrel
