// Every record header of the kernel, compiled here so that their static
// layout checks (size and every field offset) run with the tests.
#include "kernel/app_codes.h"
#include "kernel/records/byte_order.h"
#include "kernel/link/check_wire.h"
#include "kernel/records/cluster_records.h"
#include "kernel/cluster/cluster_size.h"
#include "kernel/records/getter_records.h"
#include "kernel/records/lines_records.h"
#include "kernel/link/link_wire.h"
#include "kernel/records/rcvhist_records.h"
#include "kernel/records/report_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/records/topic_records.h"
#include "kernel/records/trans_records.h"

// The file layouts the kernel and the start command both write.
static_assert(SndPersistRecordOffset(0) == 21 && SndPersistRecordOffset(2) == 21 + 2 * 84);
static_assert(SndPersistWordOffset(1, 3) == 21 + (1 * 21 + 3) * 4);
static_assert(TopicNodeFileOffset(0) == 32 && TopicNodeFileOffset(3) == 32 + 3 * 188);
static_assert(SubRecordFileOffset(5) == 5 * 76);
static_assert(EventTypeOfCode("1101") == EVENT_OF_NET && EventTypeOfCode("2000") == EVENT_OF_PRG &&
              EventTypeOfCode("013") == EVENT_OF_MSG && EventTypeOfCode("0250") == EVENT_OF_MSG);
