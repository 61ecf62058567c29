#pragma once

namespace textutil::testing {

// Whether a subject of ASCII characters alone is matched without Unicode properties, which
// gives the same matches faster (on by default). Tests turn it off to compare the two.
void use_ascii_matching(bool on);

}  // namespace textutil::testing
