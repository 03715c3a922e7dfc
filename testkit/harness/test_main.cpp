#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    // Tests talk to peers that may hang up; a write to a closed socket must not kill the run.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    kelvo::test::InstallTestEnvironment();
    return kelvo::test::RunResult(RUN_ALL_TESTS());
}
