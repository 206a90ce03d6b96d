// The system as the program sees it: kernel objects and waits, the clock,
// threads, interlocked operations, libraries by file name and the message core.
#pragma once

#include "platform/rtl/Clock.h"
#include "platform/rtl/Kernel.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "platform/win/Interlocked.h"
#include "platform/win/Library.h"
#include "platform/win/Messages.h"
