#include "setup/onboardingpage.h"

#include <algorithm>

namespace mivo {

namespace {

const QString macOSAsks = QStringLiteral("macOS asks:");
// On Linux the system's alert about the filter is the administrator's password prompt (polkit).
const QString systemAsks = QStringLiteral("Your system asks:");
const QString promptTitle = QStringLiteral("\u201CMivo\u201D needs an administrator\u2019s approval to install its content filter");
const QList<AlertArtButton> promptButtons{{QStringLiteral("Cancel"), false, false},
                                          {QStringLiteral("Authenticate"), true, true}};
const QString clickAllow = QStringLiteral("Click Allow.");
const QString waitingAllow = QStringLiteral("Waiting for you to click Allow\u2026");
const QString dontAllow = QStringLiteral("Don\u2019t Allow");

} // namespace

OnboardingPage onboardingPage(OnboardingModel::Step step, bool denied, bool filterUnavailable)
{
    OnboardingPage page;
    if (filterUnavailable && (step == OnboardingModel::extAlert || step == OnboardingModel::extSettings)) {
        // No approval can help here: the page says why in one sentence, and the user goes on.
        page.title = QStringLiteral("Website blocking can't be set up here");
        page.instruction = QStringLiteral("Blocking websites needs Mivo's filter service, and this computer "
                                          "doesn't run systemd to start it.");
        page.detail = QStringLiteral("The rest of Mivo works without it.");
        page.art = QStringLiteral("unavailable");
        page.actions = QStringLiteral("continue");
        return page;
    }
    switch (step) {
    case OnboardingModel::extAlert:
        page.eyebrow = systemAsks;
        page.instruction = QStringLiteral("Enter an administrator's password, then click Authenticate.");
        page.detail = QStringLiteral("Mivo then starts its filter for you.");
        page.art = QStringLiteral("macBox");
        page.boxTitle = promptTitle;
        page.boxButtons = promptButtons;
        page.actions = QStringLiteral("settings");
        break;
    case OnboardingModel::extSettings:
        // The prompt closed without an approval: the button below asks again.
        page.eyebrow = QStringLiteral("Not approved yet:");
        page.instruction = QStringLiteral("Click Open System Settings to be asked again, then enter an "
                                          "administrator's password.");
        page.detail = QStringLiteral("Mivo needs this approval once, to install the filter that blocks websites.");
        page.waiting = QStringLiteral("Waiting for the administrator's approval\u2026");
        page.art = QStringLiteral("macBox");
        page.boxTitle = promptTitle;
        page.boxButtons = promptButtons;
        page.actions = QStringLiteral("settingsShown");
        break;
    case OnboardingModel::filterAllow:
        // Approved: Mivo switches the filter on by itself; nothing asks the user here.
        page.eyebrow = QStringLiteral("Approved.");
        page.instruction = QStringLiteral("Mivo is switching its filter on.");
        if (!denied)
            page.waiting = QStringLiteral("Waiting for the filter to start\u2026");
        page.art = QStringLiteral("done");
        page.actions = QStringLiteral("filterHint");
        break;
    case OnboardingModel::chrome:
        if (denied) {
            page.title = QStringLiteral("Chrome access is off");
            page.instruction = QStringLiteral("Switch on Google Chrome under Mivo.");
            page.detail = QStringLiteral("System Settings \u2192 Privacy & Security \u2192 Automation.");
            page.art = QStringLiteral("automation");
        } else {
            page.eyebrow = macOSAsks;
            page.instruction = clickAllow;
            page.detail = QStringLiteral("So Mivo can close blocked Chrome tabs that are already open.");
            page.waiting = waitingAllow;
            page.art = QStringLiteral("macBox");
            page.boxTitle = QStringLiteral("\u201CMivo\u201D wants access to control \u201CGoogle Chrome\u201D.");
            page.boxButtons = {{dontAllow, false, false}, {QStringLiteral("Allow"), false, true}};
        }
        page.actions = QStringLiteral("chrome");
        break;
    case OnboardingModel::blockList:
        page.title = QStringLiteral("Choose what to block");
        // Without the filter only the applications are acted on; the websites stay on the list
        // but are not blocked.
        page.instruction = filterUnavailable
            ? QStringLiteral("Apps on this list are quit during every focus session; websites can't be "
                             "blocked here.")
            : QStringLiteral("These are blocked during every focus session.");
        page.detail = QStringLiteral("You can change this any time, except during a session.");
        page.art = QStringLiteral("blockList");
        page.actions = QStringLiteral("blockList");
        break;
    case OnboardingModel::key:
        page.title = QStringLiteral("Pair your key");
        page.instruction = QStringLiteral("Plug in your key.");
        page.detail = QStringLiteral("It's your off switch: plugging it in is the only way to end a session. If "
                                     "your computer asks to allow the device, click Allow.");
        page.waiting = QStringLiteral("Waiting for your key\u2026");
        page.art = QStringLiteral("keyPlug");
        page.actions = QStringLiteral("keyHint");
        break;
    case OnboardingModel::done:
        page.title = QStringLiteral("Your key is ready");
        page.instruction = QStringLiteral("Unplug it and put it somewhere out of reach.");
        page.detail = QStringLiteral("Start a session any time from the Mivo icon in the system tray. To end it, "
                                     "you'll have to go and get your key.");
        page.art = QStringLiteral("done");
        page.actions = QStringLiteral("done");
        break;
    }
    return page;
}

QString nameListText(const QStringList& names)
{
    if (names.size() < 6)
        return names.join(QStringLiteral(", "));
    return names.mid(0, 4).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           QString::number(names.size() - 4) + QStringLiteral(" more");
}

QVariantMap OnboardingPages::page(int step, bool denied, bool filterUnavailable) const
{
    const OnboardingPage page =
        onboardingPage(static_cast<OnboardingModel::Step>(std::clamp(step, 0, 6)), denied, filterUnavailable);
    QVariantList buttons;
    for (const AlertArtButton& button : page.boxButtons)
        buttons << QVariantMap{{QStringLiteral("label"), button.label},
                               {QStringLiteral("blue"), button.blue},
                               {QStringLiteral("click"), button.click}};
    return {{QStringLiteral("eyebrow"), page.eyebrow},   {QStringLiteral("title"), page.title},
            {QStringLiteral("instruction"), page.instruction}, {QStringLiteral("detail"), page.detail},
            {QStringLiteral("waiting"), page.waiting},   {QStringLiteral("art"), page.art},
            {QStringLiteral("boxTitle"), page.boxTitle}, {QStringLiteral("boxButtons"), buttons},
            {QStringLiteral("boxStacked"), page.boxStacked}, {QStringLiteral("actions"), page.actions}};
}

} // namespace mivo
