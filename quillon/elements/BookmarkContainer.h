#pragma once

#include "quillon/elements/CanvasElement.h"

#include <QString>

#include <vector>

namespace Quillon {

class Bookmark;

// The holder of a canvas's bookmarks, which are its children named by their guids.
class BookmarkContainer : public CanvasElement
{
public:
    BookmarkContainer();
    ~BookmarkContainer() override;

    // The child bookmark named id, or null.
    Bookmark* bookmark(const QString& id) const;
    // The child bookmarks in child order; the container keeps them.
    std::vector<Bookmark*> bookmarks() const;
    // A new child bookmark with a fresh guid and the three values on the user layer. Nothing is checked.
    Bookmark* createBookmark(const QString& url, const QString& title, float order);
};

} // namespace Quillon
