#pragma once

// Work queues, timers and clocks.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Task.h"
#include "platform/dispatch/WorkItem.h"
