#include "builtins/table.h"
