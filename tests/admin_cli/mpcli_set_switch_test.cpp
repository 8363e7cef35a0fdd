// placeholder
#include "mpcli_config_env.h"
