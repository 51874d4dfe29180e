#pragma once
// Until the status row moves here from status/.
#include "status/ServiceStatus.hpp"
