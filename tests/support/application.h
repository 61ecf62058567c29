#pragma once

#include <gtest/gtest.h>
#include <memory>

// One Qt application object for the whole test executable, created before the first test
// and destroyed after the last. Register it once per executable:
//   const auto* const APP = ::testing::AddGlobalTestEnvironment(new testsupport_gui::Application<QApplication>);
namespace testsupport_gui {

template <typename App>
class Application : public ::testing::Environment {
 public:
  void SetUp() override { app_ = std::make_unique<App>(argc_, argv_); }
  void TearDown() override { app_.reset(); }

 private:
  inline static char name_[] = "test";
  inline static char* argv_[] = {name_, nullptr};
  inline static int argc_ = 1;
  std::unique_ptr<App> app_;
};

}  // namespace testsupport_gui
