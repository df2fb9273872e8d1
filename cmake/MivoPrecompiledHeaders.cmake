# Precompiled headers: the Qt and standard headers that nearly every source file includes are
# parsed once per target instead of once per file.
#
#   mivo_precompile_headers(<target> [GUI])
#
# GUI adds the Qt Quick headers; use it for targets that link Qt Quick. Test programs do not call
# this: they reuse one of two shared test headers (see tests/CMakeLists.txt).

set(MIVO_PCH_CORE
  <algorithm> <functional> <map> <memory> <optional> <set> <string> <utility> <vector>
  <QByteArray> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QLoggingCategory> <QMap> <QObject>
  <QPointer> <QSaveFile> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant>)
set(MIVO_PCH_GUI
  <QColor> <QFont> <QGuiApplication> <QImage> <QQmlComponent> <QQmlContext> <QQmlEngine>
  <QQuickItem> <QQuickWindow>)
set(MIVO_PCH_TEST
  <gtest/gtest.h> <gmock/gmock.h> <QSignalSpy> <QTemporaryDir> <QTest>)

function(mivo_precompile_headers target)
  cmake_parse_arguments(ARG "GUI" "" "" ${ARGN})
  set(headers ${MIVO_PCH_CORE})
  if(ARG_GUI)
    list(APPEND headers ${MIVO_PCH_GUI})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
