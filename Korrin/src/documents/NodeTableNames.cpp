/*
 * Only the last underscore-separated word decides the case: "view_canvases" gives "view_canvas",
 * "user_nodes" gives "user_node", and a name with no final "s" stays unchanged.
 */
#include "documents/NodeTableNames.h"

namespace Korrin {

void depluralize(QByteArray& tableName)
{
    // Without an underscore lastIndexOf gives -1, so the word starts at 0 and is the whole name.
    const int lastWordStart = tableName.lastIndexOf('_') + 1;
    const QByteArray lastWord = tableName.mid(lastWordStart);
    if (lastWord == "canvases")
        tableName = tableName.left(lastWordStart) + "canvas";
    else if (lastWord == "indexes")
        tableName = tableName.left(lastWordStart) + "index";
    else if (tableName.endsWith('s'))
        tableName.chop(1);
}

} // namespace Korrin
