// The installed applications: the desktop entries of the application folders, each with the
// program it runs worked out, read again only when a folder changes.
#pragma once

#include "platform/linux/desktopentry.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace mivo {

// A desktop entry with its program worked out, ready to be matched against processes.
struct InstalledProgram {
    DesktopEntry entry;
    QString written;   // the program as the entry writes it
    QString resolved;  // its canonical path; empty when it cannot be found
    // The first argument that names an existing file by its absolute path, as written: the script
    // of an interpreter ("python3 /usr/share/tool/tool.py"). Empty when there is none.
    QByteArray fileArgument;
};

// The desktop entries of applicationFolders() with their programs. The list is kept and read again
// only when a folder's content has changed since. Safe to use from several threads.
class InstalledPrograms {
public:
    // The programs found now, most important first, one per desktop file id.
    std::vector<InstalledProgram> programs();

private:
    std::mutex mutex_;
    QString signature_;
    std::shared_ptr<std::vector<InstalledProgram>> programs_;
};

} // namespace mivo
