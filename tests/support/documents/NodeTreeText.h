#pragma once

#include <QByteArray>

#include <functional>

namespace Korrin {
class ServerNode;
}

namespace TestSupport {

// A node's text and its children's in brackets, depth first in the node's child order: "root(a(b) d)".
// A node's text is its name unless the caller gives what it is.
QByteArray nodeTreeText(const Korrin::ServerNode& node,
                        const std::function<QByteArray(const Korrin::ServerNode&)>& text = {});

} // namespace TestSupport
