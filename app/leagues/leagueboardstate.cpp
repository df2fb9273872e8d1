// The league board's state: what it shows of the model's standings, its own state and its
// actions.
#include "leagues/leagueboardstate.h"

#include "leagues/leagueboardtexts.h"
#include "platform/clock.h"
#include "platform/scheduler.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace mivo {

QString trimmedInline(const QString& text)
{
    auto inlineSpace = [](QChar c) {
        const char16_t u = c.unicode();
        const bool lineBreak = u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 ||
                               u == 0x2029;
        return c.isSpace() && !lineBreak;
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && inlineSpace(text[begin]))
        ++begin;
    while (end > begin && inlineSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

LeagueBoardState::LeagueBoardState(QObject* parent) : QObject(parent) {}

LeagueBoardState::~LeagueBoardState() = default;

void LeagueBoardState::setModel(LeagueModel* model)
{
    if (model_ == model)
        return;
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    model_ = model;
    if (model_) {
        for (auto signal : {&LeagueModel::standingsChanged, &LeagueModel::leaguesChanged,
                            &LeagueModel::selectedChanged, &LeagueModel::accountChanged, &LeagueModel::busyChanged})
            connections_.append(connect(model_, signal, this, &LeagueBoardState::scheduleRefresh));
        connections_.append(connect(model_, &LeagueModel::busyChanged, this, &LeagueBoardState::enablingChanged));
        connections_.append(
            connect(model_, &LeagueModel::pendingCodeChanged, this, &LeagueBoardState::takePendingCode));
    }
    emit modelChanged();
    refresh();
    emit enablingChanged();
    takePendingCode();
}

void LeagueBoardState::takePendingCode()
{
    if (!model_ || !model_->pendingCode())
        return;
    setNewCode(*model_->pendingCode());
    setAdding(1);
}

void LeagueBoardState::scheduleRefresh()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (refreshPending_)
                refresh();
        },
        Qt::QueuedConnection);
}

void LeagueBoardState::refresh()
{
    refreshPending_ = false;
    const QDateTime now = mivo::now();
    const LeagueModel* m = model_;
    const auto& standings = m ? m->standings() : std::optional<LeagueStandings>();

    hasStandings_ = standings.has_value();
    showNoLeague_ = m && !standings && m->leagues().isEmpty() && !m->busy();
    accountName_ = m && m->account() ? m->account()->name : QString();

    choices_.clear();
    chosenIndex_ = -1;
    if (m && m->leagues().size() >= 2) {
        for (const LeagueSummary& league : m->leagues()) {
            if (m->selected() && *m->selected() == league.id && chosenIndex_ < 0)
                chosenIndex_ = int(choices_.size());
            choices_.append(QVariantMap{{QStringLiteral("id"), league.id}, {QStringLiteral("name"), league.name}});
        }
    }

    cells_.clear();
    bars_.clear();
    rows_.clear();
    feed_.clear();
    leagueName_.clear();
    code_.clear();
    leagueId_.clear();
    weekTitle_.clear();
    leaderLine_.clear();
    banner_.clear();
    todayIndex_ = -1;
    dayShown_ = pickedDay_ >= 0 ? pickedDay_ : 6;
    if (standings) {
        const LeagueStandings& s = *standings;
        leagueName_ = s.league.name;
        code_ = s.league.code;
        leagueId_ = s.league.id;
        weekTitle_ = mivo::weekTitle(s.week);
        leaderLine_ = mivo::leaderLine(s);
        banner_ = todayBanner(s, now);
        const std::optional<int> today = mivo::todayIndex(s.week, now);
        todayIndex_ = today.value_or(-1);
        dayShown_ = pickedDay_ >= 0 ? pickedDay_ : today.value_or(6);

        const auto names = namesMap(s);
        for (const DayCell& cell : dayCells(s.week, names, now)) {
            cells_.append(QVariantMap{{QStringLiteral("weekday"), cell.weekday},
                                      {QStringLiteral("label"), cell.label},
                                      {QStringLiteral("today"), cell.today},
                                      {QStringLiteral("future"), cell.future},
                                      {QStringLiteral("decided"), cell.decided},
                                      {QStringLiteral("strong"), cell.hasWinner}});
        }

        const DayBarsData data = dayBars(s, dayShown_, now);
        QVariantList bars;
        for (const DayBar& bar : data.bars) {
            bars.append(QVariantMap{{QStringLiteral("name"), bar.name},
                                    {QStringLiteral("minutes"), double(bar.minutes)},
                                    {QStringLiteral("fraction"), bar.fraction},
                                    {QStringLiteral("top"), bar.top},
                                    {QStringLiteral("time"), bar.time}});
        }
        bars_ = QVariantMap{{QStringLiteral("header"), data.header},
                            {QStringLiteral("bars"), bars},
                            {QStringLiteral("closing"), data.closing}};

        const QString lastId = s.standings.isEmpty() ? QString() : s.standings.last().id;
        for (const auto& row : s.standings) {
            QVariantList won;
            for (int i = 0; i < 7; ++i)
                won.append(row.won && i < row.won->size() && row.won->at(i));
            const qint64 daysWon = row.daysWon.value_or(0);
            rows_.append(QVariantMap{
                {QStringLiteral("rank"), QString::number(row.rank)},
                {QStringLiteral("rankAccent"), row.rank == 1 && row.daysWon && *row.daysWon >= 1},
                {QStringLiteral("name"), row.name},
                {QStringLiteral("you"), row.you},
                {QStringLiteral("summary"), weekSummary(row)},
                {QStringLiteral("won"), won},
                {QStringLiteral("daysWon"), QString::number(daysWon)},
                {QStringLiteral("daysLabel"), daysWon == 1 ? QStringLiteral("day") : QStringLiteral("days")},
                {QStringLiteral("divider"), row.id != lastId},
            });
        }

        const qsizetype lines = std::min<qsizetype>(s.feed.size(), kFeedLines);
        for (qsizetype i = 0; i < lines; ++i) {
            const auto& event = s.feed[i];
            const bool emergency = event.kind == QLatin1String("emergency_end");
            const QString icon = emergency ? QStringLiteral("exclamationmark.circle")
                                 : event.kind == QLatin1String("joined") ? QStringLiteral("person.badge.plus")
                                                                         : QStringLiteral("leaf");
            feed_.append(QVariantMap{{QStringLiteral("key"), event.identity()},
                                     {QStringLiteral("icon"), icon},
                                     {QStringLiteral("emergency"), emergency},
                                     {QStringLiteral("text"), feedLine(event)},
                                     {QStringLiteral("when"), relativeTime(event.at, now)}});
        }
    }
    emit contentChanged();
}

QString LeagueBoardState::inviteText() const
{
    if (!hasStandings_)
        return {};
    return mivo::inviteText(code_);
}

void LeagueBoardState::setCopied(bool copied)
{
    if (copied_ == copied)
        return;
    copied_ = copied;
    emit copiedChanged();
}

void LeagueBoardState::setAdding(int adding)
{
    if (adding_ == adding)
        return;
    adding_ = adding;
    emit addingChanged();
}

void LeagueBoardState::setNewName(const QString& text)
{
    if (newName_ == text)
        return;
    newName_ = text;
    emit newNameChanged();
    emit enablingChanged();
}

void LeagueBoardState::setNewCode(const QString& text)
{
    if (newCode_ == text)
        return;
    newCode_ = text;
    emit newCodeChanged();
    emit enablingChanged();
}

void LeagueBoardState::setEditingName(bool editing)
{
    if (editingName_ == editing)
        return;
    editingName_ = editing;
    emit editingNameChanged();
}

void LeagueBoardState::setNameDraft(const QString& text)
{
    if (nameDraft_ == text)
        return;
    nameDraft_ = text;
    emit nameDraftChanged();
    emit enablingChanged();
}

void LeagueBoardState::setConfirmLeave(bool confirm)
{
    if (confirmLeave_ == confirm)
        return;
    confirmLeave_ = confirm;
    emit confirmLeaveChanged();
}

void LeagueBoardState::setConfirmDelete(bool confirm)
{
    if (confirmDelete_ == confirm)
        return;
    confirmDelete_ = confirm;
    emit confirmDeleteChanged();
}

bool LeagueBoardState::startEnabled() const
{
    return model_ && !model_->busy() && !trimmedInline(newName_).isEmpty();
}

bool LeagueBoardState::joinEnabled() const
{
    return model_ && !model_->busy() && trimmedInline(newCode_).size() >= 8;
}

bool LeagueBoardState::saveEnabled() const
{
    return model_ && !trimmedInline(nameDraft_).isEmpty();
}

void LeagueBoardState::chooseLeague(const QString& id)
{
    if (!model_)
        return;
    model_->setSelected(id);
    model_->setStandings(std::nullopt);
    model_->reloadStandings();
}

void LeagueBoardState::pick(int index)
{
    if (index < 0 || index >= cells_.size() || cells_[index].toMap().value(QStringLiteral("future")).toBool())
        return;
    if (pickedDay_ == index)
        return;
    pickedDay_ = index;
    refresh();
}

void LeagueBoardState::copyInvite()
{
    if (!hasStandings_)
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(inviteText());
    }
    setCopied(true);
    // Each click has its own reset; resets that already ran are let go.
    copiedResets_.erase(std::remove_if(copiedResets_.begin(), copiedResets_.end(),
                                       [](const auto& handle) { return !handle->isActive(); }),
                        copiedResets_.end());
    QPointer<LeagueBoardState> self(this);
    copiedResets_.push_back(scheduler().start(std::chrono::milliseconds(kCopiedMilliseconds), false, [self] {
        if (self)
            self->setCopied(false);
    }));
}

void LeagueBoardState::toggleStart()
{
    setAdding(adding_ == 0 ? -1 : 0);
    setNewName(QString());
}

void LeagueBoardState::toggleJoin()
{
    setAdding(adding_ == 1 ? -1 : 1);
}

void LeagueBoardState::submitStart()
{
    if (adding_ != 0 || !startEnabled())
        return;
    QPointer<LeagueBoardState> self(this);
    model_->startLeague(accountName_, trimmedInline(newName_), [self] {
        if (self)
            self->setAdding(-1);
    });
}

void LeagueBoardState::submitJoin()
{
    if (adding_ != 1 || !joinEnabled())
        return;
    QPointer<LeagueBoardState> self(this);
    model_->join(std::nullopt, trimmedInline(newCode_), [self] {
        if (self && self->model_ && !self->model_->error())
            self->setAdding(-1);
    });
}

void LeagueBoardState::changeName()
{
    setNameDraft(accountName_);
    setEditingName(true);
}

void LeagueBoardState::saveName()
{
    if (!editingName_ || !saveEnabled())
        return;
    QPointer<LeagueBoardState> self(this);
    model_->rename(trimmedInline(nameDraft_), [self] {
        if (self)
            self->setEditingName(false);
    });
}

void LeagueBoardState::cancelName()
{
    setEditingName(false);
}

void LeagueBoardState::askLeave()
{
    if (!hasStandings_)
        return;
    setConfirmLeave(true);
    setConfirmDelete(false);
}

void LeagueBoardState::leave()
{
    if (!confirmLeave_ || !model_ || !hasStandings_)
        return;
    QPointer<LeagueBoardState> self(this);
    model_->leave(leagueId_, [self] {
        if (self)
            self->setConfirmLeave(false);
    });
}

void LeagueBoardState::cancelLeave()
{
    setConfirmLeave(false);
}

void LeagueBoardState::askDelete()
{
    if (confirmLeave_)
        return;
    setConfirmDelete(true);
}

void LeagueBoardState::erase()
{
    if (!confirmDelete_ || !model_)
        return;
    QPointer<LeagueBoardState> self(this);
    model_->eraseAccount([self] {
        if (self)
            self->setConfirmDelete(false);
    });
}

void LeagueBoardState::cancelDelete()
{
    setConfirmDelete(false);
}

} // namespace mivo
