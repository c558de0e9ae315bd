#pragma once

#include "ferrow/NotCopyable.h"

#include <QString>
#include <QTemporaryDir>

namespace Ferrow {

// A new empty directory in the system's temporary location, removed with its contents on destruction.
class TemporaryDir : Patterns::NotCopyable {
public:
    TemporaryDir() = default;
    // templatePath as QTemporaryDir takes it (XXXXXX replaced).
    explicit TemporaryDir(const QString& templatePath) : m_dir(templatePath) {}

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    void setAutoRemove(bool on) { m_dir.setAutoRemove(on); }
    bool remove() { return m_dir.remove(); }

private:
    QTemporaryDir m_dir;
};

} // namespace Ferrow
