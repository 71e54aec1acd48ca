// The one SharedStatus instance; zero-initialised at load.
#include "worker/shared_status.h"

SharedStatus shared_status{};
