#pragma once

#include <QString>

#include <optional>

namespace mivo {

// The installed application bundle: a "Mivo.app" folder laid out as Contents/MacOS/<program> and
// Contents/Resources/<files>, placed in kApplicationsFolder on an install.
inline constexpr char kApplicationsFolder[] = "/Applications";
inline constexpr char kInstalledBundlePath[] = "/Applications/Mivo.app";
inline constexpr char kBundleName[] = "Mivo.app";

// The Applications folder: kApplicationsFolder unless a test pointed it elsewhere. Everything that
// looks into or installs into the Applications folder goes through this.
QString applicationsFolder();
// Points applicationsFolder() at another folder (tests); an empty text restores the real one.
void setApplicationsFolderOverride(const QString& path);
// "<applicationsFolder()>/Mivo.app": where the bundle is installed and where a move puts it.
QString installedBundlePath();

// The bundle's root folder: the override when one is set, else the folder containing
// "Contents/MacOS" when the running program sits in a "*.app/Contents/MacOS" folder, else none
// (a program run from its build folder has no bundle).
std::optional<QString> bundlePath();
// Points bundlePath() at another folder (tests, development runs); an empty text removes it.
void setBundlePathOverride(const QString& path);

// The path of a file in the bundle's "Contents/Resources" folder, when the bundle has it.
std::optional<QString> bundleResourcePath(const QString& fileName);

} // namespace mivo
