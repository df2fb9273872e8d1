#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace mivo {

// A command URL taken apart: only the host and the query items are used.
struct CommandURL {
    // None when the URL has no host (for example "mivo:test").
    std::optional<QString> host;
    // Name to value; an item without a value maps to the empty string; the first occurrence of a
    // name wins. Names and values are percent-decoded ("+" stays "+").
    QMap<QString, QString> query;
};

// Takes a URL text apart like a URL-components parser: scheme, then "//" and the authority
// (user info, host, port), path, "?" query, "#" fragment. None when the text is not a URL (no
// scheme, a bad percent escape, an unclosed "[" or a port that is not a number). The host is
// kept as written (case-sensitive), percent-decoded.
std::optional<CommandURL> parseCommandURL(const QString& text);

// The "test" command's parameters.
struct TestCommand {
    std::int64_t minutes = 2;
    QStringList sites;
    QStringList apps;
};
inline constexpr char kBuiltInTestSite[] = "youtube.com";
TestCommand testCommand(const QMap<QString, QString>& query);

// The "join" command's code: "code" when present (even empty), else "c", upper-cased, only
// letters, numbers and "-" kept, at most 12 characters. Empty when nothing is left.
QString joinCode(const QMap<QString, QString>& query);
inline constexpr int kJoinCodeLimit = 12;

// A URL as the log shows it: any web page can open a command URL, so only its first
// kLoggedURLLength characters are written, never its query or fragment (which may carry an invite
// code or a sign-in token), with "…" when something was left out, and control characters (which
// could fake log lines) as spaces.
QString urlForLog(const QString& text);
inline constexpr int kLoggedURLLength = 100;

// The "cloud-signin" command's token (the cloud sign-in's callback): "ckWebAuthToken", else
// "ckSession", without surrounding spaces; none when neither holds one.
std::optional<QString> cloudSignInToken(const QMap<QString, QString>& query);

// What each command does, provided by the running copy. A handler left empty ignores its command.
struct CommandHandlers {
    std::function<void(const TestCommand&)> test;
    std::function<void()> testEnd;
    std::function<void()> snapshot;
    // The code is empty when the URL carries none.
    std::function<void(const QString& code)> join;
    std::function<void()> checkUpdates;
    std::function<void(const QMap<QString, QString>& query)> cloudSignIn;
};

// Hands a command URL to its handler. A text that is not a URL is dropped silently; a URL without
// a host, or with a host that is no command, is logged as ignored (see urlForLog).
void dispatchCommandURL(const QString& text, const CommandHandlers& handlers);

} // namespace mivo
