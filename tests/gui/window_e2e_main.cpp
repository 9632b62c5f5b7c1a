// The end-to-end window tests run on a real X server: the display the test script's Xvfb
// serves (ORLUNE_TEST_DISPLAY), through Qt's xcb platform. The platform must be chosen before
// the QApplication exists. Without that display the tests skip, on the offscreen platform. A
// platform the environment already names is kept (the panel tests' offscreen widget cases).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const char* display = std::getenv("ORLUNE_TEST_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        if (display && *display) {
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", display);
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
