// The client's server-index nodes against the server's definitions of their types: every attribute the
// server sends has a place on the client's node, so that reading the index warns of none.
#include "DefinitionFiles.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct IndexType
{
    const char* typeName;
    std::function<std::unique_ptr<Ostrel::Node>()> make;
};

TEST(ServerIndexDefinitions, EveryNodeTypeHoldsTheAttributesTheServerDefines)
{
    const IndexType types[] = {
        {"server_index", [] { return std::make_unique<Quillon::ServerIndex>(); }},
        {"server_index_folder", [] { return std::make_unique<Quillon::ServerIndexFolder>(); }},
        {"canvas_document", [] { return std::make_unique<Quillon::CanvasDocument>(); }},
    };
    for (const IndexType& type : types) {
        const std::unique_ptr<Ostrel::Node> node = type.make();
        // The server keeps the explicit permissions itself and sends them in "permission-overrides".
        EXPECT_EQ(CanvasTest::DefinitionFiles::differences(CanvasTest::DefinitionFiles::serverIndexTypes(), *node,
                                                           type.typeName, {}, {"permission-overrides"}),
                  QStringList())
            << type.typeName;
    }
}

} // namespace
