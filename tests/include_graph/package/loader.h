#include "host/run.h"
