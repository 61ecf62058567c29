/*
 * Checks that gui::label_to_key turns a label into its key, with several spellings sharing one
 * key, and that a lowercase, space-led or empty label gives an empty string.
 */
#include "gui/settings/settings_dialog.h"

#include <gtest/gtest.h>

namespace {

TEST(LabelToKey, EngineAndSwitchLabelsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"SSN (partial)", "masked_ssn"},
      {"Masked SSN", "masked_ssn"},
      {"Driver's License Number", "dln"},
      {"Driver License", "dln"},
      {"Driver's License", "dln"},
      {"Name", "name"},
      {"Names", "name"},
      {"USCIS Receipt", "uscis_receipt"},
      {"Alien Registration Number", "a_number"},
      {"ssn", ""},
      {" SSN", ""},
      {"email", ""},
      {"", ""},
  };
  for (const auto& [label, key] : cases) EXPECT_EQ(gui::label_to_key(label), QString::fromUtf8(key)) << label;
}

}  // namespace
