#pragma once

// Moved to the records every folder stands on.
#include "core/records/logindata.h"
