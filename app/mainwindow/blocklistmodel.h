#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace mivo {

class Workspace;

// The editable block list of an open main window: the websites to block, the applications to quit
// during a session, the add-website field, the application search and the page's error text. It
// saves nothing itself: every change of the lists goes out through onChange.
class BlockListModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window makes the block-list model")
    Q_PROPERTY(QStringList sites READ sites WRITE setSites NOTIFY sitesChanged)
    Q_PROPERTY(QString newSite READ newSite WRITE setNewSite NOTIFY newSiteChanged)
    // The selected applications' names in plain string order.
    Q_PROPERTY(QStringList selectedApps READ selectedAppList NOTIFY selectedAppsChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY lockedChanged)
    // Whether the add field holds anything besides spaces and tabs.
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY newSiteChanged)
    // visibleApps() for the view: one map per application with "name", "title", "running" and
    // "on" (selected).
    Q_PROPERTY(QVariantList visibleAppItems READ visibleAppItems NOTIFY visibleAppsChanged)
    // The example of a website used by the add field's placeholder and the error text.
    Q_PROPERTY(QString exampleSite READ exampleSite CONSTANT)

public:
    // One application the user can pick.
    struct AppItem {
        // The application's file name without its extension (a desktop entry's "firefox-esr"):
        // what the block list saves and what the application blocker and the icon lookup take.
        QString name;
        // An application of that name was running when the model was made.
        bool running = false;
        // The name shown to the user: the entry's name in the user's language, else `name`.
        QString title;

        bool operator==(const AppItem&) const = default;
        friend size_t qHash(const AppItem& item, size_t seed = 0) { return qHash(item.name, seed); }
    };

    // Lists the applications of the process-wide workspace.
    BlockListModel(const QStringList& sites, const QStringList& apps, bool locked, QObject* parent = nullptr);
    BlockListModel(const QStringList& sites, const QStringList& apps, bool locked, Workspace& workspace,
                   QObject* parent = nullptr);

    static QString exampleSite();
    static QString invalidSiteError();

    const QStringList& sites() const { return sites_; }
    void setSites(const QStringList& sites);
    const QString& newSite() const { return newSite_; }
    void setNewSite(const QString& text);
    const QSet<QString>& selectedApps() const { return selectedApps_; }
    void setSelectedApps(const QSet<QString>& apps);
    QStringList selectedAppList() const;
    const QString& search() const { return search_; }
    void setSearch(const QString& text);
    const QString& error() const { return error_; }
    bool locked() const { return locked_; }
    void setLocked(bool locked);
    bool canAdd() const;

    // The applications that can be picked, sorted by their shown name; fixed at construction.
    const std::vector<AppItem>& allApps() const { return allApps_; }
    // The applications the list shows for the current search: selected first, then running, then
    // the rest, each group by shown name.
    std::vector<AppItem> visibleApps() const;
    QVariantList visibleAppItems() const;

    // Adds the typed site, normalised, unless it is empty, invalid (sets the error) or listed.
    Q_INVOKABLE void addSite();
    // Selects or deselects an application, then reports the change.
    Q_INVOKABLE void toggleApp(const QString& name);
    // Reports the current lists through onChange.
    Q_INVOKABLE void notifyChange();
    // Removes every entry equal to the site, then reports the change (the editor's remove button).
    Q_INVOKABLE void removeSite(const QString& site);

    // Receives the sites in list order and the selected applications in plain string order. Set
    // by the owner; none at first.
    std::function<void(const QStringList& sites, const QStringList& apps)> onChange;

signals:
    void sitesChanged();
    void newSiteChanged();
    void selectedAppsChanged();
    void searchChanged();
    void errorChanged();
    void lockedChanged();
    // Just before visibleApps() changes (so that a view can note where its list stands).
    void visibleAppsAboutToChange();
    void visibleAppsChanged();

private:
    void setError(const QString& text);

    QStringList sites_;
    QString newSite_;
    QSet<QString> selectedApps_;
    QString search_;
    QString error_;
    bool locked_ = false;
    std::vector<AppItem> allApps_;
};

// Spaces and tabs removed from both ends; line breaks stay.
QString trimmedOfSpacesAndTabs(const QString& text);

} // namespace mivo
