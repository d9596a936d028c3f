// The applet's tests run inside one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#ifdef RACKMAP_LIBRARY_PATH
#include "platform/component/ComponentLoader.h"
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
#ifdef RACKMAP_LIBRARY_PATH
    // The storage window creates the device view control by class id: register it in a
    // registry of this run's own, never the user's.
    QTemporaryDir registry;
    qputenv("TARVO_COMPONENT_REGISTRY", registry.filePath("components.conf").toLocal8Bit());
    std::string error;
    if (component::CComponentLoader::RegisterLibrary(RACKMAP_LIBRARY_PATH, &error) !=
        component::S_OK) {
        qWarning("the device view control cannot be registered: %s", error.c_str());
    }
#endif
    QApplication::setApplicationDisplayName(QStringLiteral("Tarvo"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
