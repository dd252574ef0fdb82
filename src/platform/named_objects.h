// The platform layer's named objects: the only code that calls POSIX for
// the shared memory, mutexes and events that a node's processes meet in.
//
//   object_names.h    Windows-style object names and their POSIX mapping
//   named_object.h    lifetime: handles, flocks, sweeping
//   os_calls.h        the system calls underneath, replaceable by tests
//   shared_memory.h   segments
//   named_mutex.h     robust recursive cross-process mutexes
//   named_event.h     auto-reset and manual-reset events
//   named_semaphore.h counting semaphores
//
// Every call returns its outcome (IpcStatus, WaitResult) and sets no other
// state; handles are move-only and release their object when destroyed.
#pragma once

#include "platform/descriptor_limit.h"
#include "platform/ipc_status.h"
#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/named_object.h"
#include "platform/named_semaphore.h"
#include "platform/object_names.h"
#include "platform/os_calls.h"
#include "platform/shared_memory.h"
