// Desktop entries (".desktop" files): reading one and splitting its command, and the folders and
// file ids they are found under.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace mivo {

// An application as the desktop knows it: one desktop entry (".desktop" file).
struct DesktopEntry {
    QString path;           // the entry's file: the application's "bundle path"
    QString id;             // the desktop file id, e.g. "org.gnome.Maps.desktop"
    QString name;           // Name in the current locale
    QStringList command;    // Exec split into program and arguments, field codes removed
    QString workingFolder;  // Path, when set
    bool shownInMenus = true;
};

// Splits an Exec value into program and arguments as the desktop entry format quotes them, with the
// field codes (%f, %U, %i, ...) removed and "%%" turned into "%". None when the value is empty or a
// quote is not closed.
std::optional<QStringList> parseExecLine(const QString& exec);

// Reads a desktop entry file. None when it is not a readable application entry with a command.
// locale is a name like "de_CH" (an optional "@modifier" is allowed).
std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id, const QString& locale);

// The folders searched for desktop entries, most important first: the data home's and each data
// folder's "applications".
QStringList applicationFolders();

// The desktop file id of the entry file at `path` (the path below the first of `folders` that
// holds it, "/" replaced by "-"), without ".desktop". For a file in none of them: its file name
// without the extension.
QString desktopFileName(const QString& path, const QStringList& folders);

} // namespace mivo
