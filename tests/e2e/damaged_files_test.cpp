// A persistent queue whose files were damaged while the node was down: the
// start skips what cannot be read, says so record by record, keeps the
// damaged files beside the rebuilt ones and loses no message that was whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e_node.h"
#include "node/msgdes.h"
#include "zor/zor_test_util.h"

namespace {

using namespace e2e;
using zortest::RunProgram;
using zortest::RunResult;

class DamagedFiles : public NodeTest {
protected:
    std::string Config() const override {
        return NodeTest::Config() +
               "[RecvQueueRecord]\nQueRcvName = OTHERQ\nQueRecordNum = 20\nQueSpaceSize = 100\n"
               "QueSaveMode = Disk\nQuePrgNo = -1\n";
    }
    std::string MsgDir() const { return node_.root() + "/msg"; }
    void Start() {
        const RunResult start = RunProgram(node_.root(), kZor, {});
        ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
        started_ = true;
    }
    // The names of the files the rebuild kept, in the message directory.
    std::vector<std::string> Kept() const {
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(MsgDir()))
            if (entry.path().filename().string().find(".damaged.") != std::string::npos)
                kept.push_back(entry.path().filename().string());
        std::sort(kept.begin(), kept.end());
        return kept;
    }
};

MsgDes RecordAt(const std::string& file, int index) {
    const std::string bytes = zortest::ReadFile(file);
    MsgDes record{};
    std::memcpy(&record, bytes.data() + static_cast<std::size_t>(index) * kMsgDesSize, sizeof record);
    return record;
}

// The record of the message of that name in a descriptor file; -1 if none.
int RecordOf(const std::string& file, const std::string& name) {
    const std::string bytes = zortest::ReadFile(file);
    for (std::size_t at = 0; at + kMsgDesSize <= bytes.size(); at += kMsgDesSize) {
        MsgDes record;
        std::memcpy(&record, bytes.data() + at, sizeof record);
        if (MsgDesValid(&record) && name == record.MsgName) return static_cast<int>(at / kMsgDesSize);
    }
    return -1;
}

void Overwrite(const std::string& file, int index, const void* bytes) {
    std::string text = zortest::ReadFile(file);
    std::memcpy(text.data() + static_cast<std::size_t>(index) * kMsgDesSize, bytes, kMsgDesSize);
    zortest::WriteFile(file, text);
}

// Random bytes, a record changed behind its checksum, a record of another
// queue, a data file cut inside a message and a descriptor file cut inside
// a record: each skipped record and each dropped message is logged with the
// queue, the file and the record; both damaged files are kept as they were;
// every other message comes back whole; a queue that was not damaged keeps
// nothing; and the rebuilt files start again without complaint.
TEST_F(DamagedFiles, StartLogsWhatItSkipsKeepsTheFilesAndLosesNoWholeMessage) {
    const std::vector<std::size_t> sizes{100, 2000, 700, 5000, 50, 3000, 800, 10, 1500, 400};
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (std::size_t i = 0; i < sizes.size(); ++i) {
                      std::string body = Body(sizes[i], static_cast<unsigned>(i));
                      ZORMSG_INFO info = Attributes("DISKQ", "m" + std::to_string(i), BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
                  }
                  for (int i = 0; i < 3; ++i) {
                      std::string body = Body(900, 50 + static_cast<unsigned>(i));
                      ZORMSG_INFO info = Attributes("OTHERQ", "o" + std::to_string(i), BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
                  }
              }),
              0)
        << node_.SysLogText();
    StopNode();

    const std::string des = MsgDir() + "/zor_rcvmsg_DISKQ";
    const std::string data = MsgDir() + "/zor_rcvdata_DISKQ";
    const std::string otherDes = MsgDir() + "/zor_rcvmsg_OTHERQ";
    const int randomRecord = RecordOf(des, "m2");
    const int editedRecord = RecordOf(des, "m5");
    const int cutMessage = RecordOf(des, "m9");
    ASSERT_GE(randomRecord, 0);
    ASSERT_GE(editedRecord, 0);
    ASSERT_GE(cutMessage, 0);

    std::mt19937 random(7);
    unsigned char noise[kMsgDesSize];
    for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
    Overwrite(des, randomRecord, noise);
    MsgDes edited = RecordAt(des, editedRecord);
    edited.MsgName[0] = 'x';
    Overwrite(des, editedRecord, &edited);
    // A foreign record in a free slot: its units are another message's here.
    const int foreignRecord = 15;
    const MsgDes foreign = RecordAt(otherDes, RecordOf(otherDes, "o1"));
    ASSERT_EQ(RecordAt(des, foreignRecord).Status, kMsgFree);
    Overwrite(des, foreignRecord, &foreign);
    // The data file ends inside m9's only unit.
    const int cutUnit = RecordAt(des, cutMessage).UnitsLinkHandle.Head;
    for (const char* name : {"m0", "m1", "m3", "m4", "m6", "m7", "m8"})
        ASSERT_LT(RecordAt(des, RecordOf(des, name)).UnitsLinkHandle.Tail, cutUnit) << name;
    std::filesystem::resize_file(data, static_cast<std::uintmax_t>(cutUnit) * kDataUnitSize + 500);
    // The descriptor file ends inside its last record.
    const auto desSize = std::filesystem::file_size(des);
    std::filesystem::resize_file(des, desSize - 100);
    const int cutRecord = static_cast<int>(desSize / kMsgDesSize) - 1;
    const std::string damagedDes = zortest::ReadFile(des);
    const std::string damagedData = zortest::ReadFile(data);

    Start();
    const std::string log = node_.SysLogText();
    for (const int record : {randomRecord, editedRecord, foreignRecord, cutMessage, cutRecord}) {
        const std::string line = "queue [DISKQ] file [" + des + "] record " + std::to_string(record) + " ";
        EXPECT_NE(log.find(line), std::string::npos) << "nothing logged for record " << record << "\n" << log;
    }
    const std::vector<std::string> kept = Kept();
    ASSERT_EQ(kept.size(), 2u) << log;
    EXPECT_EQ(kept[0].rfind("zor_rcvdata_DISKQ.damaged.", 0), 0u) << kept[0];
    EXPECT_EQ(kept[1].rfind("zor_rcvmsg_DISKQ.damaged.", 0), 0u) << kept[1];
    EXPECT_TRUE(zortest::ReadFile(MsgDir() + "/" + kept[0]) == damagedData);
    EXPECT_TRUE(zortest::ReadFile(MsgDir() + "/" + kept[1]) == damagedDes);

    const auto got = Drain("DISKQ");
    std::vector<std::string> names;
    for (const auto& [name, body] : got) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"m0", "m1", "m3", "m4", "m6", "m7", "m8"}));
    for (const auto& [name, body] : got) {
        const auto i = static_cast<std::size_t>(std::stoi(name.substr(1)));
        EXPECT_TRUE(body == Body(sizes[i], static_cast<unsigned>(i))) << name;
    }
    const auto others = Drain("OTHERQ");
    ASSERT_EQ(others.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(others[static_cast<std::size_t>(i)].first, "o" + std::to_string(i));
        EXPECT_TRUE(others[static_cast<std::size_t>(i)].second == Body(900, 50 + static_cast<unsigned>(i)));
    }

    StopNode();
    Start();
    EXPECT_EQ(Kept(), kept) << node_.SysLogText();
    StopNode();
}

}  // namespace
