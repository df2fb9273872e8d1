#include "core/browserguard.h"

#include "core/applog.h"
#include "core/chromescripting.h"
#include "core/sitedomains.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/netext/urlhost.h"

#include <QStringDecoder>
#include <QUrl>

#include <chrono>
#include <vector>

namespace mivo {

namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(1000);
// How long Chrome may go on reporting a tab's old address after it was redirected.
constexpr qint64 kRecentWindowMs = 3000;

bool isKeptUnencoded(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return QChar::isLetterOrNumber(c);
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

BrowserGuard::BrowserGuard(Workspace& workspace)
    : workspace_(workspace), context_(std::make_unique<QObject>())
{
}

BrowserGuard::~BrowserGuard()
{
    timer_.reset();
    q_.drain();
}

void BrowserGuard::restartNetworkProcesses()
{
    mivo::restartNetworkProcesses();
}

QString BrowserGuard::blockedPagePrefix()
{
    if (const auto path = bundleResourcePath(QStringLiteral("blocked.html")))
        return QUrl::fromLocalFile(*path).toString(QUrl::FullyEncoded) + QLatin1Char('#');
    return QStringLiteral("file:///Applications/Mivo.app/Contents/Resources/blocked.html#");
}

QString BrowserGuard::percentEncoded(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        const QString character = text.mid(i, length);
        if (isKeptUnencoded(c)) {
            out += character;
        } else {
            // A lone surrogate has no UTF-8 form; Qt writes it as a replacement character.
            for (unsigned char byte : character.toUtf8()) {
                out += QLatin1Char('%');
                out += QLatin1Char(hex[byte >> 4]);
                out += QLatin1Char(hex[byte & 0xF]);
            }
        }
        i += length - 1;
    }
    return out;
}

std::optional<QString> BrowserGuard::percentDecoded(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            decoded += bytes[i];
            continue;
        }
        if (i + 2 >= bytes.size())
            return std::nullopt;
        const int high = hexValue(bytes[i + 1]);
        const int low = hexValue(bytes[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += char(high * 16 + low);
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(decoded);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

void BrowserGuard::start(const QStringList& domains)
{
    domains_ = domains;
    timer_.reset();
    // The timer dies with this guard (or at stop), so its callback never outlives it.
    timer_ = scheduler().start(kTickInterval, true, [this] { tick(); });
    tick();
}

void BrowserGuard::stop()
{
    timer_.reset();
    domains_.clear();
}

void BrowserGuard::drain()
{
    q_.drain();
}

bool BrowserGuard::chromeRunning()
{
    for (const RunningApplication& application : workspace_.runningApplications())
        if (application.bundleIdentifier == QString::fromLatin1(kChromeBundleIdentifier))
            return true;
    return false;
}

void BrowserGuard::onMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

void BrowserGuard::tick()
{
    if (domains_.isEmpty())
        return;
    // Asking Chrome for its tabs would launch it.
    if (!chromeRunning())
        return;
    // A slow scan makes the following ticks pass instead of piling up work.
    if (busy_)
        return;
    busy_ = true;
    q_.async([this, prefix = blockedPagePrefix(), domains = domains_] { scan(prefix, domains); });
}

void BrowserGuard::scan(const QString& prefix, const QStringList& domains)
{
    const auto tabs = readChromeTabs();
    if (!tabs) {
        if (!warned_) {
            warned_ = true;
            appLog(QStringLiteral("browser guard: can't read Chrome tabs (Automation permission?)"));
        }
        onMain([this] { busy_ = false; });
        return;
    }
    warned_ = false;
    const QDateTime scanTime = now();

    std::vector<ChromeTab> redirects;
    for (const ChromeTab& tab : *tabs) {
        if (tab.url.startsWith(prefix))
            continue;
        const QUrl url(tab.url, QUrl::TolerantMode);
        // The host as the tab's URL writes it: an entry in either form of an international name
        // matches only that form.
        const QString host = url.isValid() ? urlHost(tab.url).toLower() : QString();
        if (host.isEmpty())
            continue;
        if (!hostMatches(host, domains))
            continue;
        const auto last = recent_.constFind(tab.identifier);
        if (last != recent_.constEnd() && last->first == tab.url &&
            last->second.msecsTo(scanTime) < kRecentWindowMs)
            continue;

        recent_.insert(tab.identifier, {tab.url, scanTime});
        redirects.push_back({tab.identifier, prefix + percentEncoded(tab.url)});
        const QString temptation = host.startsWith(QStringLiteral("www.")) ? host.mid(4) : host;
        onMain([this, temptation] {
            if (onTemptation)
                onTemptation(temptation);
        });
    }

    if (!redirects.empty() && setChromeTabs(redirects))
        appLog(QStringLiteral("browser guard: sent ") + QString::number(redirects.size()) +
               QStringLiteral(" Chrome tab(s) to the Focus page"));
    onMain([this] { busy_ = false; });
}

void BrowserGuard::restore()
{
    if (!chromeRunning())
        return;
    q_.async([this, prefix = blockedPagePrefix()] { restoreBody(prefix); });
}

void BrowserGuard::restoreBody(const QString& prefix)
{
    const auto tabs = readChromeTabs();
    if (!tabs)
        return;
    std::vector<ChromeTab> restores;
    for (const ChromeTab& tab : *tabs) {
        if (!tab.url.startsWith(prefix))
            continue;
        const QString address = percentDecoded(tab.url.mid(prefix.size())).value_or(QString());
        // Only web addresses go back: the page must not send a tab anywhere else.
        if (address.startsWith(QStringLiteral("https://")) || address.startsWith(QStringLiteral("http://")))
            restores.push_back({tab.identifier, address});
    }
    if (!restores.empty() && setChromeTabs(restores))
        appLog(QStringLiteral("browser guard: returned ") + QString::number(restores.size()) +
               QStringLiteral(" tab(s) to their sites"));
    recent_.clear();
}

} // namespace mivo
