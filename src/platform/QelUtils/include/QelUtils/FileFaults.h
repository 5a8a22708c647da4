// Fault injection for tests of code that writes files. The local file
// systems that tests run on do not fail at close, network ones do; this
// makes a close fail on request.
#pragma once

#include <QelUtils/Export.h>

namespace QelUtils::FileFaults {

// The next `count` closes of file streams still release their files but
// report failure, as if the file system had lost the written data then.
// 0 ends the injection. Process-wide; meant for single-threaded tests.
QELUTILS_API void FailNextCloses(int count) noexcept;

}  // namespace QelUtils::FileFaults
