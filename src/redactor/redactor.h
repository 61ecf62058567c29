#pragma once

// The detection package's shared names in one include: the PII vocabulary and configuration,
// the match and audit records, the tracer and the patterns.
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "redactor/patterns.h"
#include "redactor/tracing.h"
