#pragma once

#include "setup/onboardingmodel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// One button of a drawn system alert.
struct AlertArtButton {
    QString label;
    bool blue = false;   // drawn as the blue default button
    bool click = false;  // carries the click hint
};

// What the setup page shows for one step. Empty texts are left out.
struct OnboardingPage {
    QString eyebrow;
    QString title;
    QString instruction;
    QString detail;
    QString waiting;
    // The picture: "macBox", "networkExtensions", "automation", "blockList", "keyPlug", "done" or
    // "unavailable".
    QString art;
    // The drawn alert, for "macBox".
    QString boxTitle;
    QList<AlertArtButton> boxButtons;
    bool boxStacked = false;
    // The actions: "settings" (hidden until slow on extAlert), "settingsShown", "filterHint",
    // "chrome", "blockList", "keyHint", "done" or "continue".
    QString actions;
};

// The page of a step; `denied`: automation of Chrome was refused; `filterUnavailable`: the filter
// cannot be activated on this system, so its steps say why and offer to go on.
OnboardingPage onboardingPage(OnboardingModel::Step step, bool denied, bool filterUnavailable = false);

// Names for a summary: all of them joined by ", " when fewer than 6; else the first four, then
// " and <n - 4> more". Called with at least one name.
QString nameListText(const QStringList& names);

// The same for QML views, as the singleton `OnboardingPages`.
class OnboardingPages final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The page as a map with the fields of OnboardingPage ("boxButtons": a list of maps with
    // "label", "blue", "click").
    Q_INVOKABLE QVariantMap page(int step, bool denied, bool filterUnavailable = false) const;
    Q_INVOKABLE QString nameListText(const QStringList& names) const { return mivo::nameListText(names); }
};

} // namespace mivo
