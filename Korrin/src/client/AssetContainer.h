#pragma once

#include "client/Element.h"

namespace Korrin {

// The element of a replica's "assets" node under its transient root; holds the document's asset nodes.
class AssetContainer : public Element
{
public:
    AssetContainer();
    ~AssetContainer() override;
};

} // namespace Korrin
