#include "objects/ref.h"
