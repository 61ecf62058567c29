#include "pdf_backend/backend.h"
