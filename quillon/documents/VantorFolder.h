#pragma once

#include "quillon/elements/Folder.h"

#include "ostrel/AttributeT.h"

#include <QByteArray>

#include <memory>

namespace Korrin {
class Element;
class ElementFactory;
}

namespace Quillon {

// The root element of a personal-folder document: a user's own folder of canvas content, with the
// user's e-mail address, names and identification code.
class VantorFolder : public Folder
{
public:
    VantorFolder();
    ~VantorFolder() override;

    // "personal-folder".
    static QByteArray documentType();
    // The element registry of personal folders, built on first use and shared by every caller.
    static std::shared_ptr<Korrin::ElementFactory> elementFactory();
    // A copy of the element and its children made through the personal-folder registry (owned by the
    // caller), or null when the registry cannot create it.
    static Korrin::Element* cloneElementHierarchy(const CanvasElement* element);

    // The folder's values, then the user's values that the source set; false, copying nothing, for a
    // source that is no personal folder.
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<QString> userEmail{this, "user-email"};
    Ostrel::AttributeT<QString> userFirstName{this, "user-first-name"};
    Ostrel::AttributeT<QString> userLastName{this, "user-last-name"};
    Ostrel::AttributeT<long> userVantorCode{this, "user-vantor-code", 0};
};

} // namespace Quillon
