#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace mivo::test {

// Points HOME and the XDG folders at a new temporary folder for this test process, so that no
// test touches the real home folder. Called by the test mains before Qt starts.
void setUpTemporaryHome();
// Empties the temporary home and lays out its folders (and the data folder) again, as new.
void resetTemporaryHome();
// Makes every test start with an empty temporary home: each test program runs its tests in one
// process, in any order, and none may see the files of another. Called by the test mains.
void startEachTestWithAnEmptyHome();
// Removes the temporary folder again.
void tearDownTemporaryHome();
// The temporary home folder of this process.
QString temporaryHome();

// Runs one test of this test program in a child process of its own, with the given environment
// variables added and MIVO_TEST_CHILD set; for tests of what a process does only once (a first
// use, a locale read at start-up, the exit). The child test skips itself unless isTestChild().
struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output; // standard output and error together
};
ChildRun runTestInChild(const QString& testName, const QMap<QString, QString>& environment = {});
bool isTestChild();

} // namespace mivo::test
