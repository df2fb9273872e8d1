#pragma once

// Makes every QML warning a test failure: warnings the engine reports (binding errors, type
// errors, unknown properties) and warnings Qt Quick logs while views are made and laid out.
// Header-only; for test programs that link Qt Qml.

#include <QList>
#include <QMutex>
#include <QQmlEngine>
#include <QQmlError>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace mivo::test {

class QmlWarnings {
public:
    explicit QmlWarnings(QQmlEngine& engine)
    {
        // The engine hands its warnings to the signal instead of printing them.
        engine.setOutputWarningsToStandardError(false);
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& errors) {
            for (const QQmlError& error : errors)
                record(error.toString());
        });
        previous_ = qInstallMessageHandler(&handle);
        previousHandler() = previous_;
    }
    ~QmlWarnings()
    {
        qInstallMessageHandler(previous_);
        const QStringList seen = take();
        for (const QString& warning : seen)
            ADD_FAILURE() << "QML warning: " << warning.toStdString();
    }
    QmlWarnings(const QmlWarnings&) = delete;
    QmlWarnings& operator=(const QmlWarnings&) = delete;

private:
    static QStringList& store()
    {
        static QStringList list;
        return list;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QtMessageHandler& previousHandler()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void record(const QString& text)
    {
        QMutexLocker lock(&mutex());
        store().append(text);
    }
    static QStringList take()
    {
        QMutexLocker lock(&mutex());
        QStringList seen = store();
        store().clear();
        return seen;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        const bool quick = category.startsWith(QLatin1String("qt.qml")) ||
                           category.startsWith(QLatin1String("qt.quick")) || category == QLatin1String("qml") ||
                           category == QLatin1String("js") || text.contains(QLatin1String(".qml:"));
        if (type >= QtWarningMsg && quick)
            record(category + QLatin1String(": ") + text);
        if (QtMessageHandler previous = previousHandler())
            previous(type, context, text);
        else
            qt_message_output(type, context, text);
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace mivo::test
