#pragma once

// The memory load's rows of the REST callers that change a canvas or follow it: on a canvas that one token
// has already read over REST, one further caller (a token of its own) that makes one edit, and one that
// opens a widget stream and keeps it open; each row in bytes per note that the caller adds.

#include "MemoryProbe.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace MemoryCallerRows {

struct Canvas
{
    QByteArray id;
    int notes = 0;
};

// Prints one line per canvas. tokens holds two logins per canvas beside the first reader's, in canvas order.
void run(MemoryProbe::Measured& measured, const std::vector<Canvas>& canvases, const QString& firstReader,
         const std::vector<QString>& tokens);

} // namespace MemoryCallerRows
