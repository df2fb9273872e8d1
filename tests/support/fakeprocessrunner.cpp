/*
 * Records process launches and signals instead of performing them, and answers launches through a
 * replaceable handler. FakeChrome supplies such a handler: it reads the script text, then lists
 * its tabs or changes their URLs. Each class guards its state with its own mutex, and the runner
 * lets go of its mutex before calling the handler, so a handler may call back into the runner. The
 * handler FakeChrome installs points to that object, which must therefore stay alive while
 * launches can still arrive.
 */
#include "fakeprocessrunner.h"

#include <QRegularExpression>

namespace mivo::test {

FakeProcessRunner::FakeProcessRunner()
{
    setProcessRunner(this);
}

FakeProcessRunner::~FakeProcessRunner()
{
    // Lets runs blocked in run() go on before the runner is uninstalled.
    release();
    setProcessRunner(nullptr);
}

ProcessResult FakeProcessRunner::run(const QString& program, const QStringList& arguments, bool)
{
    std::function<ProcessResult(const QString&, const QStringList&)> onRun;
    {
        std::unique_lock lock(mutex_);
        calls_.push_back({program, arguments});
        ++held_;
        // Wakes waitUntilHeld(). Without a hold, the wait below returns without giving up the
        // mutex, so held_ is back down before another thread can see it.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
        --held_;
        // Copied after the wait, so a handler set while the run was held is the one that answers
        // it.
        onRun = onRun_;
    }
    if (!onRun)
        return {-1, {}};
    return onRun(program, arguments);
}

// Does not wait for release(), even while runs are held. Without a handler the start counts as
// failed.
bool FakeProcessRunner::startDetached(const QString& program, const QStringList& arguments)
{
    std::function<ProcessResult(const QString&, const QStringList&)> onRun;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({program, arguments});
        onRun = onRun_;
    }
    return onRun && onRun(program, arguments).status == 0;
}

bool FakeProcessRunner::terminateProcess(qint64 processIdentifier)
{
    std::lock_guard lock(mutex_);
    // A failing signal is not recorded, so signalled() lists only those that succeeded.
    if (failing_.contains(processIdentifier))
        return false;
    signalled_.push_back(processIdentifier);
    return true;
}

void FakeProcessRunner::setOnRun(std::function<ProcessResult(const QString&, const QStringList&)> onRun)
{
    std::lock_guard lock(mutex_);
    onRun_ = std::move(onRun);
}

void FakeProcessRunner::hold()
{
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeProcessRunner::release()
{
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    // Runs and waitUntilHeld() share this condition, so all waiters are woken and each checks its
    // own predicate again.
    changed_.notify_all();
}

// Has no time limit: it blocks until some run arrives while hold() is in force.
void FakeProcessRunner::waitUntilHeld()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
}

std::vector<FakeProcessRunner::Call> FakeProcessRunner::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<qint64> FakeProcessRunner::signalled() const
{
    std::lock_guard lock(mutex_);
    return signalled_;
}

void FakeProcessRunner::failSignalsTo(qint64 processIdentifier)
{
    std::lock_guard lock(mutex_);
    failing_.insert(processIdentifier);
}

FakeChrome::FakeChrome(FakeProcessRunner& runner)
{
    runner.setOnRun([this](const QString& program, const QStringList& arguments) {
        return answer(program, arguments);
    });
}

void FakeChrome::setTabs(std::vector<Tab> tabs)
{
    std::lock_guard lock(mutex_);
    tabs_ = std::move(tabs);
}

std::vector<FakeChrome::Tab> FakeChrome::tabs() const
{
    std::lock_guard lock(mutex_);
    return tabs_;
}

void FakeChrome::setScriptable(bool scriptable)
{
    std::lock_guard lock(mutex_);
    scriptable_ = scriptable;
}

void FakeChrome::setRefusesChanges(bool refuses)
{
    std::lock_guard lock(mutex_);
    refuses_ = refuses;
}

void FakeChrome::setListOutput(const QByteArray& output)
{
    std::lock_guard lock(mutex_);
    listOutput_ = output;
}

int FakeChrome::listRuns() const
{
    std::lock_guard lock(mutex_);
    return listRuns_;
}

int FakeChrome::setRuns() const
{
    std::lock_guard lock(mutex_);
    return setRuns_;
}

QString FakeChrome::lastSetScript() const
{
    std::lock_guard lock(mutex_);
    return lastSetScript_;
}

ProcessResult FakeChrome::answer(const QString& program, const QStringList& arguments)
{
    // Anything but osascript with "-e" and one script is treated as a program that cannot be
    // launched, and neither run count changes.
    if (program != QStringLiteral("/usr/bin/osascript") || arguments.size() != 2 ||
        arguments[0] != QStringLiteral("-e"))
        return {-1, {}};
    const QString& script = arguments[1];
    std::lock_guard lock(mutex_);
    // This text marks the list script; any other script is counted and handled as a set script.
    if (script.contains(QStringLiteral("return out"))) {
        ++listRuns_;
        if (!scriptable_)
            return {1, {}};
        if (listOutput_)
            return {0, *listOutput_};
        QByteArray out;
        // One line per tab, so id "7" with URL "a" becomes "7|a" and a newline.
        for (const Tab& tab : tabs_)
            out += (tab.id + QLatin1Char('|') + tab.url + QLatin1Char('\n')).toUtf8();
        return {0, out};
    }
    ++setRuns_;
    // Kept before the refusal check, so a test can inspect a script that was turned down.
    lastSetScript_ = script;
    if (!scriptable_ || refuses_)
        return {1, {}};
    // Matches whole lines with exactly six leading spaces and no quotes inside the id or URL. A
    // line naming id "7" and URL "b" sets tab 7 to "b"; lines of another form are passed over and
    // the script still succeeds.
    static const QRegularExpression line(
        QStringLiteral("^      if \\(id of t\\) as text is \"([^\"]*)\" then set URL of t to \"([^\"]*)\"$"),
        QRegularExpression::MultilineOption);
    auto it = line.globalMatch(script);
    while (it.hasNext()) {
        const auto match = it.next();
        // Every tab with the id is changed, an unknown id changes nothing, and a later line for
        // the same id wins.
        for (Tab& tab : tabs_)
            if (tab.id == match.captured(1))
                tab.url = match.captured(2);
    }
    return {0, {}};
}

} // namespace mivo::test
