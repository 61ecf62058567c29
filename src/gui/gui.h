#pragma once

// The user interface, the detection service and the redaction worker.
namespace gui {}
