#pragma once

#include "zephrin/SizeT.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

namespace Leaflon {

// Measures and renders PDF pages. Pages count from 0. Every call opens the document anew, so calls
// from several threads at once share nothing. Thread-safe.
class PDFManager {
public:
    struct PageSize {
        bool ok = false;
        double width = 0;  // points
        double height = 0; // points
        unsigned int pages = 0;
        QString error;
    };
    struct Rendered {
        bool ok = false;
        QImage image;
        QString error;
    };

    static std::shared_ptr<PDFManager> instance();

    PageSize pageSizeSync(const QString& path, unsigned int page) const;
    // The page fitted into the box with its proportions kept, on paper of the given ARGB colour.
    Rendered renderPageSync(const QString& path, unsigned int page, Zephrin::SizeT<int> box,
                            uint32_t paperColor) const;
};

} // namespace Leaflon
