#include "platform/pathwatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace mivo {

PathWatch::PathWatch(QString path, int folders, std::function<void()> onChange)
    : path_(std::move(path)), folders_(folders), onChange_(std::move(onChange)),
      watcher_(std::make_unique<QFileSystemWatcher>())
{
    const auto changed = [this] {
        // A renamed folder keeps its watch under its old name: watch the names as they are now.
        rewatch();
        if (onChange_)
            onChange_();
    };
    QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, watcher_.get(), changed);
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(), changed);
    rewatch();
}

PathWatch::~PathWatch() = default;

bool PathWatch::isWatching() const
{
    return watcher_->files().contains(path_);
}

void PathWatch::rewatch()
{
    QStringList wanted;
    if (QFileInfo::exists(path_))
        wanted << path_;
    QString folder = QFileInfo(path_).absolutePath();
    for (int level = 0; level < folders_ && folder != QDir::rootPath(); ++level) {
        if (QFileInfo(folder).isDir())
            wanted << folder;
        folder = QFileInfo(folder).absolutePath();
    }
    QStringList stale = watcher_->files() + watcher_->directories();
    if (!stale.isEmpty())
        watcher_->removePaths(stale);
    if (!wanted.isEmpty())
        watcher_->addPaths(wanted);
}

} // namespace mivo
