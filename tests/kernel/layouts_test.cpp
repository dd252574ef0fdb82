// Every record header of the kernel, compiled here so that their static
// layout checks (size and every field offset) run with the tests.
#include "kernel/app_codes.h"
#include "kernel/byte_order.h"
#include "kernel/check_wire.h"
#include "kernel/cluster_records.h"
#include "kernel/cluster_size.h"
#include "kernel/getter_records.h"
#include "kernel/lines_records.h"
#include "kernel/link_wire.h"
#include "kernel/rcvhist_records.h"
#include "kernel/report_records.h"
#include "kernel/sched_records.h"
#include "kernel/sndmsg_records.h"
#include "kernel/syspkt_records.h"
#include "kernel/topic_records.h"
#include "kernel/trans_records.h"

// The file layouts the kernel and the start command both write.
static_assert(SndPersistRecordOffset(0) == 21 && SndPersistRecordOffset(2) == 21 + 2 * 84);
static_assert(SndPersistWordOffset(1, 3) == 21 + (1 * 21 + 3) * 4);
static_assert(TopicNodeFileOffset(0) == 32 && TopicNodeFileOffset(3) == 32 + 3 * 188);
static_assert(SubRecordFileOffset(5) == 5 * 76);
static_assert(EventTypeOfCode("1101") == EVENT_OF_NET && EventTypeOfCode("2000") == EVENT_OF_PRG &&
              EventTypeOfCode("013") == EVENT_OF_MSG && EventTypeOfCode("0250") == EVENT_OF_MSG);
