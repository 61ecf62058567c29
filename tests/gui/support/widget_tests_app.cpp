/*
 * Registers a QApplication-based global environment with GoogleTest during static initialisation.
 */
#include <QApplication>

#include "support/application.h"

namespace {

const auto* const APP = ::testing::AddGlobalTestEnvironment(new testsupport_gui::Application<QApplication>);

}  // namespace
