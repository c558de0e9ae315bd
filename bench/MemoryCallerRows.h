#pragma once

// The memory load's rows of the REST callers that change a canvas or follow it: on a canvas that one token
// has already read over REST, one further caller (a token of its own) that makes one edit, one that opens a
// widget stream and keeps it open, one that creates one note, one that deletes one, one that moves one
// note under another, one that creates one note under another and one that raises a note of the canvas's
// top level above all the others; each row in bytes per note that the caller adds.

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

// The logins each canvas needs beside the first reader's.
constexpr size_t kTokensPerCanvas = 7;

// Prints five lines per canvas. tokens holds kTokensPerCanvas logins per canvas, in canvas order.
void run(MemoryProbe::Measured& measured, const std::vector<Canvas>& canvases, const QString& firstReader,
         const std::vector<QString>& tokens);

} // namespace MemoryCallerRows
