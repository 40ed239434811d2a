#include "interpreter/variables.h"
