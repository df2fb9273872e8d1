#include "leagues/leagueviewstate.h"

#include <optional>

namespace mivo {

QString trimmedField(const QString& text)
{
    return text.trimmed();
}

// The page.

void LeaguesPage::appeared(LeagueModel* model)
{
    if (!model || model->previewing())
        return;
    // A reload clears the last error as it starts; without one, an error left from an earlier
    // visit is cleared here, so that the page never opens on a stale one.
    if (model->account()) {
        model->reload();
    } else {
        model->clearError();
        // A keyring that has not answered yet is asked again; the account its answer brings loads
        // the page.
        model->reloadOnceKnown();
    }
}

// The intro.

void LeagueIntroState::setModel(LeagueModel* model)
{
    if (model_ == model)
        return;
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    model_ = model;
    if (model_) {
        connections_.append(connect(model_, &LeagueModel::busyChanged, this, &LeagueIntroState::enablingChanged));
        connections_.append(
            connect(model_, &LeagueModel::pendingCodeChanged, this, &LeagueIntroState::takePendingCode));
        connections_.append(
            connect(model_, &LeagueModel::keyringWaitChanged, this, &LeagueIntroState::replacingChanged));
    }
    emit modelChanged();
    emit enablingChanged();
    emit replacingChanged();
    takePendingCode();
}

void LeagueIntroState::takePendingCode()
{
    if (!model_ || !model_->pendingCode())
        return;
    setCode(*model_->pendingCode());
    setMode(1);
}

void LeagueIntroState::setMode(int mode)
{
    if (mode_ == mode)
        return;
    mode_ = mode;
    emit modeChanged();
}

void LeagueIntroState::setName(const QString& name)
{
    if (name_ == name)
        return;
    name_ = name;
    emit nameChanged();
    emit enablingChanged();
}

void LeagueIntroState::setLeague(const QString& league)
{
    if (league_ == league)
        return;
    league_ = league;
    emit leagueChanged();
    emit enablingChanged();
}

void LeagueIntroState::setCode(const QString& code)
{
    if (code_ == code)
        return;
    code_ = code;
    emit codeChanged();
    emit enablingChanged();
}

bool LeagueIntroState::startEnabled() const
{
    return model_ && !model_->busy() && !trimmedField(name_).isEmpty() && !trimmedField(league_).isEmpty();
}

bool LeagueIntroState::joinEnabled() const
{
    return model_ && !model_->busy() && !trimmedField(name_).isEmpty() && trimmedField(code_).size() >= 8;
}

bool LeagueIntroState::replacing() const
{
    return model_ && model_->replaceWarning().has_value();
}

void LeagueIntroState::start()
{
    if (!startEnabled())
        return;
    model_->startLeague(trimmedField(name_), trimmedField(league_), LeagueModel::Done{}, replacing());
}

void LeagueIntroState::join()
{
    if (!joinEnabled())
        return;
    model_->join(std::optional<QString>(trimmedField(name_)), trimmedField(code_), LeagueModel::Done{}, replacing());
}

} // namespace mivo
