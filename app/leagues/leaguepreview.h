#pragma once

#include "leagues/leaguerecords.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace mivo {

class LeagueModel;

// The sample data that preview models (snapshots of the leagues page) show: the account "Dovi",
// two leagues, and the week of "Tarsel crew" as it stands at `now` (days after today are empty).
LeagueAccount previewAccount();
QList<LeagueSummary> previewLeagues();
LeagueStandings previewStandings(const QDateTime& now);

// LeagueModel::previewModel at a given moment.
LeagueModel* makePreviewModel(bool withLeague, const std::optional<QString>& pendingCode, const QDateTime& now,
                              QObject* parent = nullptr);

} // namespace mivo
