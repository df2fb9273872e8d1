#pragma once

#include <QString>

#include <functional>
#include <memory>

class QFileSystemWatcher;

namespace mivo {

// Tells when a file may have been replaced: the file itself, or one of the folders above it, was
// changed, renamed or removed (inotify through QFileSystemWatcher). Replacing an installed bundle
// renames or removes the program file or one of its folders, so this notices it at once without a
// timer. The callback only says "look again": it runs on the main thread after any such change.
class PathWatch {
public:
    // Watches path and up to `folders` folders above it.
    PathWatch(QString path, int folders, std::function<void()> onChange);
    ~PathWatch();
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    // Whether the file is watched now (false where the system offers no file watching).
    bool isWatching() const;

private:
    void rewatch();

    QString path_;
    int folders_;
    std::function<void()> onChange_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
};

} // namespace mivo
