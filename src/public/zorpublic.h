// zorpublic: the common runtime library of every program of a node.
#pragma once

#include "public/ipc.h"
#include "public/lists.h"
#include "public/text.h"
#include "public/threads.h"
#include "public/timetext.h"
