#include "support/SkipPolicy.hpp"
#include "support/TempHome.hpp"

#include <gmock/gmock.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    qv::test::installProcessTempHome();
    testing::InitGoogleMock(&argc, argv);
    qv::test::installSkipPolicy();
    return qv::test::finishWithSkipPolicy(RUN_ALL_TESTS());
}
