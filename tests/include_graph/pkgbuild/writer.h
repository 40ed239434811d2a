#include "formats/layout.h"
#include "package/loader.h"
