// The league board's state: what it shows of the model's standings, its own state and its
// actions.
#pragma once

#include "leagues/leaguemodel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace mivo {

class TimerHandle;

// Trims spaces and tabs, but not line breaks, at both ends (the board's fields).
QString trimmedInline(const QString& text);

// The league board: what it shows of the model's standings, worked out here so the view only lays
// it out, the board's own state (copied, the add-league form, the name editor, the confirmations,
// the picked day) and its actions. The moment is read each time the standings are worked out.
class LeagueBoardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mivo::LeagueModel* model READ model WRITE setModel NOTIFY modelChanged)

    // Worked out from the model.
    Q_PROPERTY(bool hasStandings READ hasStandings NOTIFY contentChanged)
    // "You're not in a league right now..." shows.
    Q_PROPERTY(bool showNoLeague READ showNoLeague NOTIFY contentChanged)
    // The league chooser: [{id, name}], shown with two leagues or more; the chosen index or -1.
    Q_PROPERTY(QVariantList choices READ choices NOTIFY contentChanged)
    Q_PROPERTY(int chosenIndex READ chosenIndex NOTIFY contentChanged)
    Q_PROPERTY(QString leagueName READ leagueName NOTIFY contentChanged)
    Q_PROPERTY(QString code READ code NOTIFY contentChanged)
    Q_PROPERTY(QString weekTitle READ weekTitle NOTIFY contentChanged)
    Q_PROPERTY(QString leaderLine READ leaderLine NOTIFY contentChanged)
    Q_PROPERTY(QString banner READ banner NOTIFY contentChanged)
    // Today's index in the week, -1 when none; the day whose bars show.
    Q_PROPERTY(int todayIndex READ todayIndex NOTIFY contentChanged)
    Q_PROPERTY(int dayShown READ dayShown NOTIFY contentChanged)
    // Seven day cells: {weekday, label, today, future, decided, strong}.
    Q_PROPERTY(QVariantList cells READ cells NOTIFY contentChanged)
    // The shown day's bars: {header, bars: [{name, minutes, fraction, top, time}], closing}.
    Q_PROPERTY(QVariantMap bars READ bars NOTIFY contentChanged)
    // Rows: {rank, rankAccent, name, you, summary, won (7 flags), daysWon, daysLabel, divider}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY contentChanged)
    // The first 12 events: {key, icon, emergency, text, when}.
    Q_PROPERTY(QVariantList feed READ feed NOTIFY contentChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY contentChanged)
    Q_PROPERTY(QString leaveQuestion READ leaveQuestion NOTIFY contentChanged)

    // The board's own state.
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    // The open add-league form: -1 none, 0 start, 1 join.
    Q_PROPERTY(int adding READ adding NOTIFY addingChanged)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY newNameChanged)
    Q_PROPERTY(QString newCode READ newCode WRITE setNewCode NOTIFY newCodeChanged)
    Q_PROPERTY(bool editingName READ editingName NOTIFY editingNameChanged)
    Q_PROPERTY(QString nameDraft READ nameDraft WRITE setNameDraft NOTIFY nameDraftChanged)
    Q_PROPERTY(bool confirmLeave READ confirmLeave NOTIFY confirmLeaveChanged)
    Q_PROPERTY(bool confirmDelete READ confirmDelete NOTIFY confirmDeleteChanged)
    // The day the user clicked, -1 when none.
    Q_PROPERTY(int pickedDay READ pickedDay NOTIFY contentChanged)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY enablingChanged)
    Q_PROPERTY(bool joinEnabled READ joinEnabled NOTIFY enablingChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY enablingChanged)

public:
    explicit LeagueBoardState(QObject* parent = nullptr);
    ~LeagueBoardState() override;

    LeagueModel* model() const { return model_; }
    void setModel(LeagueModel* model);

    bool hasStandings() const { return hasStandings_; }
    bool showNoLeague() const { return showNoLeague_; }
    QVariantList choices() const { return choices_; }
    int chosenIndex() const { return chosenIndex_; }
    QString leagueName() const { return leagueName_; }
    QString code() const { return code_; }
    QString weekTitle() const { return weekTitle_; }
    QString leaderLine() const { return leaderLine_; }
    QString banner() const { return banner_; }
    int todayIndex() const { return todayIndex_; }
    int dayShown() const { return dayShown_; }
    QVariantList cells() const { return cells_; }
    QVariantMap bars() const { return bars_; }
    QVariantList rows() const { return rows_; }
    QVariantList feed() const { return feed_; }
    QString accountName() const { return accountName_; }
    QString leaveQuestion() const { return QStringLiteral("Leave ") + leagueName_ + QStringLiteral("?"); }

    bool copied() const { return copied_; }
    int adding() const { return adding_; }
    QString newName() const { return newName_; }
    void setNewName(const QString& text);
    QString newCode() const { return newCode_; }
    void setNewCode(const QString& text);
    bool editingName() const { return editingName_; }
    QString nameDraft() const { return nameDraft_; }
    void setNameDraft(const QString& text);
    bool confirmLeave() const { return confirmLeave_; }
    bool confirmDelete() const { return confirmDelete_; }
    int pickedDay() const { return pickedDay_; }
    bool startEnabled() const;
    bool joinEnabled() const;
    bool saveEnabled() const;

    // The text the copy button puts on the clipboard, empty without standings.
    QString inviteText() const;

    // Actions.
    Q_INVOKABLE void chooseLeague(const QString& id);
    Q_INVOKABLE void pick(int index);
    Q_INVOKABLE void copyInvite();
    Q_INVOKABLE void toggleStart();
    Q_INVOKABLE void toggleJoin();
    Q_INVOKABLE void submitStart();
    Q_INVOKABLE void submitJoin();
    Q_INVOKABLE void changeName();
    Q_INVOKABLE void saveName();
    Q_INVOKABLE void cancelName();
    Q_INVOKABLE void askLeave();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void cancelLeave();
    Q_INVOKABLE void askDelete();
    Q_INVOKABLE void erase();
    Q_INVOKABLE void cancelDelete();
    // Works the shown content out again (the model changed, or the moment moved on).
    Q_INVOKABLE void refresh();

    static constexpr int kCopiedMilliseconds = 2000;
    static constexpr int kFeedLines = 12;

signals:
    void modelChanged();
    void contentChanged();
    void copiedChanged();
    void addingChanged();
    void newNameChanged();
    void newCodeChanged();
    void editingNameChanged();
    void nameDraftChanged();
    void confirmLeaveChanged();
    void confirmDeleteChanged();
    void enablingChanged();

private:
    void takePendingCode();
    // One refresh for all the model's changes of one turn of the event loop (a reply sets the
    // list, the selection, the standings and the busy flag one after the other).
    void scheduleRefresh();
    void setCopied(bool copied);
    void setAdding(int adding);
    void setEditingName(bool editing);
    void setConfirmLeave(bool confirm);
    void setConfirmDelete(bool confirm);

    QPointer<LeagueModel> model_;
    QList<QMetaObject::Connection> connections_;
    bool refreshPending_ = false;

    bool hasStandings_ = false;
    bool showNoLeague_ = false;
    QVariantList choices_;
    int chosenIndex_ = -1;
    QString leagueName_;
    QString code_;
    QString leagueId_;
    QString weekTitle_;
    QString leaderLine_;
    QString banner_;
    int todayIndex_ = -1;
    int dayShown_ = 6;
    QVariantList cells_;
    QVariantMap bars_;
    QVariantList rows_;
    QVariantList feed_;
    QString accountName_;

    bool copied_ = false;
    std::vector<std::unique_ptr<TimerHandle>> copiedResets_;
    int adding_ = -1;
    QString newName_;
    QString newCode_;
    bool editingName_ = false;
    QString nameDraft_;
    bool confirmLeave_ = false;
    bool confirmDelete_ = false;
    int pickedDay_ = -1;
};

} // namespace mivo
