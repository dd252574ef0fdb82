// The broker's configuration directory and the JmsConf part for a test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "clibroker/jms_conf.h"
#include "clibroker/jms_conf_files.h"
#include "config/clibroker_schema.h"

namespace clibrokertest {

// Gives a single record; the caller puts the JmsQueue section line before the first one. Values go
// in as they are, which lets the tests write wrong ones.
inline std::string Queue(const std::string& name, const std::string& type, const std::string& zor) {
    return "[JmsQueueRecord]\nJmsQueueName = " + name + "\nJmsQueueType = " + type + "\nZorQueueName = " + zor + "\n";
}

inline std::string Topic(const std::string& name, const std::string& zor) {
    return "[JmsTopicRecord]\nJmsTopicName = " + name + "\nZorTopicName = " + zor + "\n";
}

// An empty nick leaves the NickName line out altogether instead of writing a key without a value.
inline std::string Jndi(const std::string& type, const std::string& nick, const std::string& content) {
    return "[JndiRecord]\nJndiType = " + type + (nick.empty() ? "" : "\nNickName = " + nick) +
           "\nContent = " + content + "\n";
}

// The record starts zeroed and each copy stops one byte short of its field, so the texts stay
// terminated; longer ones are cut.
inline JndiRecord MakeJndi(int32_t type, const std::string& nick, const std::string& content) {
    JndiRecord record{};
    record.JndiType = type;
    std::strncpy(record.NickName, nick.c_str(), sizeof record.NickName - 1);
    std::strncpy(record.Content, content.c_str(), sizeof record.Content - 1);
    return record;
}

class JmsConfTest : public BrokerTest {
protected:
    // The part is closed before the records are freed, and the base fixture goes last. This also
    // runs for tests that never called Start.
    void TearDown() override {
        JmsConf_Close();
        FreeCliBrokerRecords();
        FreeJndiRecords();
        BrokerTest::TearDown();
    }

    std::string BrokerConf() const { return Env().KeshCliBrokerConf; }
    std::string BrokerBin() const { return Env().KeshCliBrokerBin; }
    std::string JndiConfPath() const { return Env().KeshJndiConf; }
    std::string JndiBin() const { return Env().KeshJndiBin; }
    std::string SysLog() const { return ReadFile(Env().SysLogFile); }

    // Loads the files and sets the part up.
    int Start() {
        if (JmsConf_Load() != 0) return -1;
        const int64_t size = JmsConf_GetSize();
        if (size < 0) return -1;
        // The size is rounded up to whole 8-byte words: 20 bytes take (20 + 7) / 8 = 3 words.
        part_.assign(static_cast<std::size_t>(size + 7) / 8, 0);
        return JmsConf_Init(part_.data(), size);
    }

    // "nick=content" of each record of a type's list, in order.
    std::vector<std::string> List(int type) const {
        std::vector<JndiRecord> records;
        EXPECT_EQ(Jndi_GetAll(&records, type), 0);
        std::vector<std::string> texts;
        for (const JndiRecord& r : records) texts.push_back(std::string(r.NickName) + "=" + r.Content);
        return texts;
    }

    // What KeshJndi.bin holds, as "type:nick=content".
    std::vector<std::string> JndiBinRecords() const {
        const std::string bytes = ReadFile(JndiBin());
        std::vector<std::string> texts;
        // A file too short for its count gives an empty list and no failure of its own.
        if (bytes.size() < 4) return texts;
        int32_t count = 0;
        std::memcpy(&count, bytes.data(), 4);
        EXPECT_EQ(bytes.size(), 4 + static_cast<std::size_t>(count) * sizeof(JndiRecord));
        // The size check above only records a mismatch and goes on, so the loop has its own bound
        // and a wrong count cannot read past the end.
        for (int32_t i = 0; i < count && 4 + (i + 1) * sizeof(JndiRecord) <= bytes.size(); ++i) {
            JndiRecord r;
            std::memcpy(&r, bytes.data() + 4 + i * sizeof(JndiRecord), sizeof r);
            texts.push_back(std::to_string(r.JndiType) + ":" + r.NickName + "=" + r.Content);
        }
        return texts;
    }

    // Memory handed to JmsConf_Init, in 64-bit words for alignment. It must stay in place until
    // JmsConf_Close, and TearDown closes the part before this member is destroyed.
    std::vector<uint64_t> part_;
};

}  // namespace clibrokertest
