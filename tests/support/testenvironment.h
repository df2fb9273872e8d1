#pragma once

#include <QString>

namespace mivo::test {

// Points HOME and the XDG folders at a new temporary folder for this test process, so that no
// test touches the real home folder. Called by the test mains before Qt starts.
void setUpTemporaryHome();
// Removes the temporary folder again.
void tearDownTemporaryHome();
// The temporary home folder of this process.
QString temporaryHome();

} // namespace mivo::test
