#pragma once

// The PDF backend façade: everything above this layer reaches the PDF library through it.
namespace pdf_backend {

// Name of the one backend that exists.
inline constexpr const char* DEFAULT_BACKEND = "sablepage";

}  // namespace pdf_backend
