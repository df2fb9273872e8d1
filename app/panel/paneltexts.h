#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// The texts and rules of the menu-bar panel that are more than a fixed string: counts with their
// singular and plural wordings, the shortened block list, dates in the user's locale and the
// emergency confirmation's phrase rule. The panel's views bind to these through the singleton
// `PanelTexts`; the functions are also used directly.
class PanelTexts final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString confirmationPhrase READ confirmationPhrase CONSTANT)
    Q_PROPERTY(int monthlyEmergencyEnds READ monthlyEmergencyEnds CONSTANT)

public:
    using QObject::QObject;

    // The phrase the emergency end asks the user to type.
    static QString confirmationPhrase() { return QStringLiteral("quit the focus"); }
    // The emergency ends allowed per calendar month.
    static int monthlyEmergencyEnds() { return 5; }

    // The first four sites joined with ", ", then " +N more" for the rest.
    Q_INVOKABLE static QString sitesLine(const QStringList& sites);
    // The first seven applications get an icon; the rest are counted.
    Q_INVOKABLE static QStringList iconApps(const QStringList& apps);
    // "+N" for the applications past the seventh; empty when there are none.
    Q_INVOKABLE static QString moreAppsText(const QStringList& apps);
    // "1 temptation resisted", "3 temptations resisted".
    Q_INVOKABLE static QString temptationsText(int count);
    // "12 sites · 3 apps" (plural for every count).
    Q_INVOKABLE static QString blockListText(const QStringList& sites, const QStringList& apps);
    // "focused · started 09:41", or without the time when `startedAt` is not a date; the paused
    // line while not counting.
    Q_INVOKABLE static QString statusLine(bool counting, const QVariant& startedAt);
    static QString statusLine(bool counting, const QVariant& startedAt, const QLocale& locale);
    // "Your key: Mivo ··3816", or the line for no paired key (`pairedKey` undefined).
    Q_INVOKABLE static QString keyLine(const QVariant& pairedKey);
    // "Start whenever you like. …" with a paired key, "First plug in your Mivo key …" without.
    Q_INVOKABLE static QString idleSubtitle(const QVariant& pairedKey);

    // The day the emergency allowance returns: the month's full name and the day, in the order
    // and words of the locale ("January 1" in English), no year, no time.
    Q_INVOKABLE static QString resetDateText(const QDateTime& date);
    static QString resetDateText(const QDateTime& date, const QLocale& locale);
    // "3 of 5 emergency ends left this month" (plural for every count).
    Q_INVOKABLE static QString emergencyCountText(int left);
    // "For a lost or forgotten key. Back to 5 on January 1."
    Q_INVOKABLE static QString emergencyCountToolTip(const QDateTime& resets);
    // "1 emergency end left", "0 emergency ends left".
    Q_INVOKABLE static QString emergencyLeftText(int left);
    // "Back to 5 on January 1."
    Q_INVOKABLE static QString emergencyControlToolTip(const QDateTime& resets);
    // "Uses 1 of your 4 emergency ends this month. Type “quit the focus” to confirm."
    Q_INVOKABLE static QString emergencyExplanation(int left, const QString& phrase);
    // Whether the typed text, with spaces and tabs removed from both ends and in lower case, is
    // the phrase exactly. Line breaks and inner spaces are kept.
    Q_INVOKABLE static bool matches(const QString& typed, const QString& phrase);
};

} // namespace mivo
