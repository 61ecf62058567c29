#include "redactor/redactor.h"
