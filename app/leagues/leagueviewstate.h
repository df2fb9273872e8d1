#pragma once

#include "leagues/leaguemodel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace mivo {

// Trims white space and line breaks at both ends (the intro's fields).
QString trimmedField(const QString& text);

// The leagues page as a whole: what it does when it appears.
class LeaguesPage final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Each appearance of the page: a reload when the user has an account and the model is live;
    // else the error of an earlier visit goes.
    Q_INVOKABLE static void appeared(mivo::LeagueModel* model);
};

// The intro's form: its fields, which of its buttons may be pressed, and their actions. A new
// instance starts with empty fields (the intro makes one each time it is shown).
class LeagueIntroState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(mivo::LeagueModel* model READ model WRITE setModel NOTIFY modelChanged)
    // 0 = start a league, 1 = join with a code.
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString league READ league WRITE setLeague NOTIFY leagueChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY enablingChanged)
    Q_PROPERTY(bool joinEnabled READ joinEnabled NOTIFY enablingChanged)
    // A new account would take the place of the one in "league-account.json", whose token the
    // keyring does not give: the intro says so (the model's replaceWarning), and its buttons say
    // that they replace it.
    Q_PROPERTY(bool replacing READ replacing NOTIFY replacingChanged)

public:
    using QObject::QObject;

    LeagueModel* model() const { return model_; }
    void setModel(LeagueModel* model);
    int mode() const { return mode_; }
    void setMode(int mode);
    QString name() const { return name_; }
    void setName(const QString& name);
    QString league() const { return league_; }
    void setLeague(const QString& league);
    QString code() const { return code_; }
    void setCode(const QString& code);

    bool startEnabled() const;
    bool joinEnabled() const;
    bool replacing() const;

    // "Start league" and "Join league" (replacing the account whose token the keyring does not
    // give while `replacing`).
    Q_INVOKABLE void start();
    Q_INVOKABLE void join();

signals:
    void modelChanged();
    void modeChanged();
    void nameChanged();
    void leagueChanged();
    void codeChanged();
    void enablingChanged();
    void replacingChanged();

private:
    void takePendingCode();

    QPointer<LeagueModel> model_;
    int mode_ = 0;
    QString name_;
    QString league_;
    QString code_;
    QList<QMetaObject::Connection> connections_;
};

} // namespace mivo
