/*
 * Finds, lists and creates the bookmarks held among the container's child attributes. Both lookups
 * filter by dynamic type, so children of other classes are passed over.
 */
#include "quillon/elements/BookmarkContainer.h"

#include "quillon/elements/Bookmark.h"

namespace Quillon {

BookmarkContainer::BookmarkContainer() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

BookmarkContainer::~BookmarkContainer() = default;

Bookmark* BookmarkContainer::bookmark(const QString& id) const
{
    return dynamic_cast<Bookmark*>(attribute(id.toUtf8()));
}

std::vector<Bookmark*> BookmarkContainer::bookmarks() const
{
    std::vector<Bookmark*> result;
    for (Ostrel::Attribute* child : attributes()) {
        if (auto* bookmark = dynamic_cast<Bookmark*>(child))
            result.push_back(bookmark);
    }
    return result;
}

Bookmark* BookmarkContainer::createBookmark(const QString& url, const QString& title, float order)
{
    auto* bookmark = new Bookmark();
    bookmark->initName();
    bookmark->url.setValue(url, Ostrel::Attribute::EXPLICIT);
    bookmark->title.setValue(title, Ostrel::Attribute::EXPLICIT);
    bookmark->order.setValue(order, Ostrel::Attribute::EXPLICIT);
    // Added last, so that anything reacting to the new child finds its name and values in place.
    // The container owns it from here on; the returned pointer is borrowed.
    addAttribute(bookmark);
    return bookmark;
}

} // namespace Quillon
