#pragma once

#include <QStringList>

namespace Ostrel {

class Node;

// Sets a node's attributes from a command line: "--name value" for an attribute that takes a value,
// "--name" and "--no-name" for a bool attribute. An option whose name is no attribute of the node,
// or a value option at the end without its value, is left over like any other word.
class CmdParser
{
public:
    // Removes the recognised arguments (with their values) from argv, lowers argc accordingly and
    // returns the remaining arguments in order; argv[0] stays in place. A value the attribute
    // refuses is left over with its option.
    static QStringList parse(int& argc, char** argv, Node& options);
};

} // namespace Ostrel
