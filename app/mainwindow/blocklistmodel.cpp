#include "mainwindow/blocklistmodel.h"

#include "core/sitedomains.h"
#include "platform/workspace.h"

#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QVariantMap>

#include <algorithm>

namespace mivo {

namespace {

// Applications that are never offered unless the saved list already names them: this application
// itself and the system's own shell applications.
bool isExempt(const QString& name)
{
    static const QSet<QString> exempt{QStringLiteral("Mivo"), QStringLiteral("Finder"),
                                      QStringLiteral("System Settings"), QStringLiteral("App Store")};
    return exempt.contains(name);
}

// The name an application is listed and saved by (its desktop file id, for a desktop entry).
QString bundleName(const QString& bundlePath)
{
    return applicationName(bundlePath);
}

QCollator caseInsensitiveCollator()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace

QString trimmedOfSpacesAndTabs(const QString& text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

BlockListModel::BlockListModel(const QStringList& sites, const QStringList& apps, bool locked, QObject* parent)
    : BlockListModel(sites, apps, locked, workspace(), parent)
{
}

BlockListModel::BlockListModel(const QStringList& sites, const QStringList& apps, bool locked,
                               Workspace& workspace, QObject* parent)
    : QObject(parent), sites_(sites), selectedApps_(apps.begin(), apps.end()), locked_(locked)
{
    QSet<QString> running;
    for (const RunningApplication& application : workspace.runningApplications()) {
        if (application.bundlePath)
            running.insert(bundleName(*application.bundlePath));
    }

    // Name -> shown name. The most important folder comes first, so its entry names the
    // application when two folders have one of the same name.
    QHash<QString, QString> installed;
    for (const InstalledApplication& application : workspace.installedApplications()) {
        if (application.activationPolicy != ActivationPolicy::Regular)
            continue;
        const QString name = bundleName(application.bundlePath);
        if (name.isEmpty() || installed.contains(name))
            continue;
        const QString title = application.localizedName.value_or(QString()).trimmed();
        installed.insert(name, title.isEmpty() ? name : title);
    }
    for (auto it = installed.begin(); it != installed.end();) {
        if (isExempt(it.key()) || isExempt(it.value()))
            it = installed.erase(it);
        else
            ++it;
    }
    // A saved application is always offered, installed or not.
    for (const QString& app : apps) {
        if (!installed.contains(app))
            installed.insert(app, app);
    }

    allApps_.reserve(installed.size());
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        allApps_.push_back(AppItem{it.key(), running.contains(it.key()), it.value()});
    const QCollator collator = caseInsensitiveCollator();
    std::sort(allApps_.begin(), allApps_.end(), [&collator](const AppItem& a, const AppItem& b) {
        if (const int order = collator.compare(a.title, b.title))
            return order < 0;
        if (const int order = collator.compare(a.name, b.name))
            return order < 0;
        return a.name < b.name;
    });
}

QString BlockListModel::exampleSite()
{
    return QStringLiteral("reddit.com");
}

QString BlockListModel::invalidSiteError()
{
    return QStringLiteral("That doesn't look like a website. Try something like ") + exampleSite();
}

void BlockListModel::setSites(const QStringList& sites)
{
    if (sites_ == sites)
        return;
    sites_ = sites;
    emit sitesChanged();
}

void BlockListModel::setNewSite(const QString& text)
{
    if (newSite_ == text)
        return;
    newSite_ = text;
    emit newSiteChanged();
}

void BlockListModel::setSelectedApps(const QSet<QString>& apps)
{
    if (selectedApps_ == apps)
        return;
    emit visibleAppsAboutToChange();
    selectedApps_ = apps;
    emit selectedAppsChanged();
    emit visibleAppsChanged();
}

QStringList BlockListModel::selectedAppList() const
{
    QStringList names(selectedApps_.begin(), selectedApps_.end());
    std::sort(names.begin(), names.end());
    return names;
}

void BlockListModel::setSearch(const QString& text)
{
    if (search_ == text)
        return;
    emit visibleAppsAboutToChange();
    search_ = text;
    emit searchChanged();
    emit visibleAppsChanged();
}

void BlockListModel::setError(const QString& text)
{
    if (error_ == text)
        return;
    error_ = text;
    emit errorChanged();
}

void BlockListModel::setLocked(bool locked)
{
    if (locked_ == locked)
        return;
    locked_ = locked;
    emit lockedChanged();
}

bool BlockListModel::canAdd() const
{
    return !trimmedOfSpacesAndTabs(newSite_).isEmpty();
}

std::vector<BlockListModel::AppItem> BlockListModel::visibleApps() const
{
    const QString needle = trimmedOfSpacesAndTabs(search_);
    std::vector<AppItem> visible;
    for (const AppItem& app : allApps_) {
        if (needle.isEmpty() || app.title.contains(needle, Qt::CaseInsensitive) ||
            app.name.contains(needle, Qt::CaseInsensitive))
            visible.push_back(app);
    }
    // allApps is in name order already, so a stable sort by group keeps each group by name.
    const auto group = [this](const AppItem& app) {
        return selectedApps_.contains(app.name) ? 0 : app.running ? 1 : 2;
    };
    std::stable_sort(visible.begin(), visible.end(),
                     [&group](const AppItem& a, const AppItem& b) { return group(a) < group(b); });
    return visible;
}

QVariantList BlockListModel::visibleAppItems() const
{
    QVariantList items;
    for (const AppItem& app : visibleApps()) {
        items.append(QVariantMap{{QStringLiteral("name"), app.name},
                                 {QStringLiteral("title"), app.title},
                                 {QStringLiteral("running"), app.running},
                                 {QStringLiteral("on"), selectedApps_.contains(app.name)}});
    }
    return items;
}

void BlockListModel::addSite()
{
    if (trimmedOfSpacesAndTabs(newSite_).isEmpty())
        return;
    const std::optional<QString> host = normalizeHost(newSite_);
    if (!host) {
        // The typed text stays, so that it can be corrected.
        setError(invalidSiteError());
        return;
    }
    if (!sites_.contains(*host)) {
        sites_.append(*host);
        emit sitesChanged();
        notifyChange();
    }
    setNewSite(QString());
    setError(QString());
}

void BlockListModel::toggleApp(const QString& name)
{
    emit visibleAppsAboutToChange();
    if (!selectedApps_.remove(name))
        selectedApps_.insert(name);
    emit selectedAppsChanged();
    emit visibleAppsChanged();
    notifyChange();
}

void BlockListModel::notifyChange()
{
    if (onChange)
        onChange(sites_, selectedAppList());
}

void BlockListModel::removeSite(const QString& site)
{
    if (sites_.removeAll(site) > 0)
        emit sitesChanged();
    notifyChange();
}

} // namespace mivo
