#include "GlobalLock.h"

CCriticalSection g_globalLock;
