#pragma once

#include <QString>
#include <QStringList>

namespace Brevia {

// Lays out one help entry in two columns: the option text indented, the description from the column
// on, wrapped at single spaces so that no line reaches past the width. A width of 0 or below is the
// terminal's on standard output minus one, kept within 79 to 110 (79 when it is no terminal).
QStringList wrapHelpText(QString option, QString description, int indentation, int column, int width);
// A paragraph without an option column; its own leading spaces indent every line.
QStringList wrapHelpText(QString text, int width);

// The program's help: usage, the general options, the user commands and then the given lines (the
// backup options' own), for the program name as it was typed.
QStringList helpLines(const QString& programName, const QStringList& backupHelp);

} // namespace Brevia
