#include "host/run.h"
#include "formats/layout.h"
