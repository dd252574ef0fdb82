/*
 * Supplies the configuration text of the node under test and a helper that puts one message into
 * it from a client of its own. The queue and node names written here are the ones the tests pass
 * to the tool and search for in its output.
 */
#include "zorstat_node.h"

#include <cstring>

namespace stattest {

// UPPEER gets a port picked during this call, apart from listenPort_, which is fixed when the
// fixture is built and can be handed to a down node.
std::string StatNode::Config() const {
    return "[System]\nProcessNum = 8\nZcliProcNum = 2\nSendBufferNum = 200\nRecvBufferNum = 200\n"
           "SuperviseFlag = 0\nClientFlag = 0\nPubSubFlag = 0\nLogLevel = Log_0\nListenPort = " +
           std::to_string(listenPort_) + "\n"
           "[SelfNode]\nLocalNodeName = LOCAL\n"
           "[UpNode]\n[UpNodeRecord]\nUpName = UPPEER\nNodeIP = 127.0.0.1\nConnPort = " +
           std::to_string(e2e::FreePort()) +
           "\nConnWaitTime = 1\n"
           "[DownNode]\n[DownNodeRecord]\nDownName = LEAFA\nDownPassword = LeafSecret01\n"
           "[DownNodeRecord]\nDownName = LEAFB\n"
           "[Route]\n[RouteRecord]\nDestName = FAR\nRouteNodeName = UPPEER\n"
           "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ1\nQueDestNode = UPPEER\nQueRcvName = RQ\n"
           "QueRecordNum = 20\nQueSpaceSize = 100\nQueSaveMode = Buff\n"
           "[PriorRecord]\nPriorNo = 4\nPriorSndBlkNum = 1\n"
           "[RecvQueue]\n"
           "[RecvQueueRecord]\nQueRcvName = LOCALQ\nQueRecordNum = 50\nQueSpaceSize = 200\nQueSaveMode = Buff\n"
           "QuePrgNo = -1\n"
           "[RecvQueueRecord]\nQueRcvName = DISKQ\nQueRecordNum = 50\nQueSpaceSize = 200\nQueSaveMode = Disk\n"
           "QuePrgNo = -1\n"
           "[RecvQueueRecord]\nQueRcvName = EMPTYQ\nQueRecordNum = 10\nQueSpaceSize = 20\nQueSaveMode = Buff\n"
           "QuePrgNo = -1\n";
}

// The body is copied because the put takes a writable pointer. A failed ASSERT here returns from
// Put alone, and the calling test runs on.
void StatNode::Put(const char* queue, const std::string& name, const std::string& body) {
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info = e2e::Attributes(queue, name, BUF_MSG, body.size());
                  std::string content = body;
                  ASSERT_EQ(zor_putmsg(&id, &info, content.data(), 10), 0) << id.zorerrno;
              }),
              0)
        << node_.SysLogText();
}

}  // namespace stattest
