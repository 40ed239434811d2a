#include "package/loader.h"
