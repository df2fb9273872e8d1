#include "panel/paneltexts.h"

#include "core/datetext.h"

#include <QTime>

namespace mivo {

QString PanelTexts::sitesLine(const QStringList& sites)
{
    QString line = sites.mid(0, 4).join(QStringLiteral(", "));
    if (sites.size() >= 5)
        line += tr(" +%1 more").arg(QString::number(sites.size() - 4));
    return line;
}

QStringList PanelTexts::iconApps(const QStringList& apps)
{
    return apps.mid(0, 7);
}

QString PanelTexts::moreAppsText(const QStringList& apps)
{
    if (apps.size() < 8)
        return {};
    return QStringLiteral("+") + QString::number(apps.size() - 7);
}

QString PanelTexts::temptationsText(int count)
{
    return count == 1 ? tr("%1 temptation resisted").arg(QString::number(count))
                      : tr("%1 temptations resisted").arg(QString::number(count));
}

QString PanelTexts::blockListText(const QStringList& sites, const QStringList& apps)
{
    return tr("%1 sites · %2 apps").arg(QString::number(sites.size()), QString::number(apps.size()));
}

QString PanelTexts::statusLine(bool counting, const QVariant& startedAt)
{
    // Times and dates are written in the language of the texts (see dateTextLocale).
    return statusLine(counting, startedAt, dateTextLocale());
}

QString PanelTexts::statusLine(bool counting, const QVariant& startedAt, const QLocale& locale)
{
    if (!counting)
        return tr("clock paused while you're away · still blocking");
    const QDateTime date = startedAt.toDateTime();
    if (!startedAt.isValid() || !date.isValid())
        return tr("focused · started ");
    return tr("focused · started ") + timeText(date.toLocalTime().time(), locale);
}

QString PanelTexts::keyLine(const QVariant& pairedKey)
{
    if (!pairedKey.isValid() || pairedKey.isNull())
        return tr("No key paired yet: the first key you plug in becomes yours");
    return tr("Your key: Mivo ··") + pairedKey.toString();
}

QString PanelTexts::idleSubtitle(const QVariant& pairedKey)
{
    if (!pairedKey.isValid() || pairedKey.isNull())
        return tr("First plug in your Mivo key once to pair it. It's the only way to end a session.");
    return tr("Start whenever you like. Only your key ends a session.");
}

QString PanelTexts::resetDateText(const QDateTime& date)
{
    return resetDateText(date, dateTextLocale());
}

QString PanelTexts::resetDateText(const QDateTime& date, const QLocale& locale)
{
    if (!date.isValid())
        return {};
    return dateText(date.toLocalTime().date(), DateStyle::longMonthDay, locale);
}

QString PanelTexts::emergencyCountText(int left)
{
    return tr("%1 of %2 emergency ends left this month")
        .arg(QString::number(left), QString::number(monthlyEmergencyEnds()));
}

QString PanelTexts::emergencyCountToolTip(const QDateTime& resets)
{
    return tr("For a lost or forgotten key. Back to %1 on %2.")
        .arg(QString::number(monthlyEmergencyEnds()), resetDateText(resets));
}

QString PanelTexts::emergencyLeftText(int left)
{
    return left == 1 ? tr("%1 emergency end left").arg(QString::number(left))
                     : tr("%1 emergency ends left").arg(QString::number(left));
}

QString PanelTexts::emergencyControlToolTip(const QDateTime& resets)
{
    return tr("Back to %1 on %2.").arg(QString::number(monthlyEmergencyEnds()), resetDateText(resets));
}

QString PanelTexts::emergencyExplanation(int left, const QString& phrase)
{
    return tr("Uses 1 of your %1 emergency ends this month. Type “%2” to confirm.")
        .arg(QString::number(left), phrase);
}

bool PanelTexts::matches(const QString& typed, const QString& phrase)
{
    qsizetype begin = 0;
    qsizetype end = typed.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(typed.at(begin)))
        ++begin;
    while (end > begin && blank(typed.at(end - 1)))
        --end;
    return typed.mid(begin, end - begin).toLower() == phrase;
}

} // namespace mivo
