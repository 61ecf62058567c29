#pragma once

// Detection processors and the redaction engine.
namespace redactor {}
