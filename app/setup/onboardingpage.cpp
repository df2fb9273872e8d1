#include "setup/onboardingpage.h"

#include <algorithm>

namespace mivo {

namespace {

const QString macOSAsks = QStringLiteral("macOS asks:");
const QString clickAllow = QStringLiteral("Click Allow.");
const QString waitingAllow = QStringLiteral("Waiting for you to click Allow\u2026");
const QString dontAllow = QStringLiteral("Don\u2019t Allow");

} // namespace

OnboardingPage onboardingPage(OnboardingModel::Step step, bool denied)
{
    OnboardingPage page;
    switch (step) {
    case OnboardingModel::extAlert:
        page.eyebrow = macOSAsks;
        page.instruction = QStringLiteral("Click OK.");
        page.detail = QStringLiteral("Mivo then opens System Settings for you.");
        page.art = QStringLiteral("macBox");
        page.boxTitle = QStringLiteral("\u201CMivo\u201D would like to use a new network extension");
        page.boxButtons = {{QStringLiteral("OK"), true, true}, {QStringLiteral("Open System Settings"), false, false}};
        page.boxStacked = true;
        page.actions = QStringLiteral("settings");
        break;
    case OnboardingModel::extSettings:
        page.eyebrow = QStringLiteral("In System Settings:");
        page.instruction = QStringLiteral(
            "Scroll to the bottom. Click \u24D8 next to Network Extensions. Switch on Mivo, then click Done.");
        page.detail = QStringLiteral("Enter your Mac password if it asks.");
        page.waiting = QStringLiteral("Waiting for you to switch on Mivo\u2026");
        page.art = QStringLiteral("networkExtensions");
        page.actions = QStringLiteral("settingsShown");
        break;
    case OnboardingModel::filterAllow:
        page.eyebrow = macOSAsks;
        page.instruction = clickAllow;
        if (!denied)
            page.waiting = waitingAllow;
        page.art = QStringLiteral("macBox");
        page.boxTitle = QStringLiteral("\u201CMivo\u201D would like to filter network content");
        page.boxButtons = {{dontAllow, false, false}, {QStringLiteral("Allow"), false, true}};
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
        page.instruction = QStringLiteral("These are blocked during every focus session.");
        page.detail = QStringLiteral("You can change this any time, except during a session.");
        page.art = QStringLiteral("blockList");
        page.actions = QStringLiteral("blockList");
        break;
    case OnboardingModel::key:
        page.title = QStringLiteral("Pair your key");
        page.instruction = QStringLiteral("Plug in your key.");
        page.detail = QStringLiteral("It's your off switch: plugging it in is the only way to end a session. If "
                                     "your Mac asks to allow the accessory, click Allow.");
        page.waiting = QStringLiteral("Waiting for your key\u2026");
        page.art = QStringLiteral("keyPlug");
        page.actions = QStringLiteral("keyHint");
        break;
    case OnboardingModel::done:
        page.title = QStringLiteral("Your key is ready");
        page.instruction = QStringLiteral("Unplug it and put it somewhere out of reach.");
        page.detail = QStringLiteral("Start a session any time from the Mivo icon in the menu bar. To end it, "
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

QVariantMap OnboardingPages::page(int step, bool denied) const
{
    const OnboardingPage page =
        onboardingPage(static_cast<OnboardingModel::Step>(std::clamp(step, 0, 6)), denied);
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
