#pragma once

#include <QLatin1String>

namespace sablepage {

// The OCR language of a reading, a setting or a request that names none: the OCR program's
// English data.
inline constexpr QLatin1String DEFAULT_OCR_LANGUAGE("eng");

}  // namespace sablepage
