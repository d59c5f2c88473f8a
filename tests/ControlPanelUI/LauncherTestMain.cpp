// Entry for the launcher tests: a private log folder, and the log level the build chose
// (debug, so the launcher's debug lines can be checked, or the default).

#include <gtest/gtest.h>
#include <stdlib.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir logDir;
    ::setenv("KESTOR_LOGDIR", logDir.Path().c_str(), 1);
#ifdef LAUNCHER_TEST_DEBUG_LOG
    ::setenv("KESTOR_LOG_LEVEL", "debug", 1);
#else
    ::unsetenv("KESTOR_LOG_LEVEL");
#endif
    return RUN_ALL_TESTS();
}
