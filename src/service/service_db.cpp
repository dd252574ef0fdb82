/*
 * Keeps each service as a small text file of key=value lines, in a directory looked up from the
 * environment on every call. Writing and reading use the same seven keys, so a field added to one
 * side must be added to the other. Deleting a record takes the service's status file with it, but
 * leaves the shared event log.
 */
#include "service/service_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/file_replace.h"

namespace service {

std::string ServiceDbDir() {
    const char* dir = std::getenv("ZORSERVICEDIR");
    return dir && *dir ? std::string(dir) : std::string("/var/lib/zor/services");
}

std::string RecordPath(std::string_view name) { return ServiceDbDir() + "/" + std::string(name) + ".svc"; }
std::string StatusPath(std::string_view name) { return ServiceDbDir() + "/" + std::string(name) + ".status"; }
std::string EventLogPath() { return ServiceDbDir() + "/eventlog"; }

std::string ImageProgram(std::string_view imagePath) {
    // The length check keeps a lone quote, which is both first and last character, from being
    // stripped as a pair.
    if (imagePath.size() >= 2 && imagePath.front() == '"' && imagePath.back() == '"')
        return std::string(imagePath.substr(1, imagePath.size() - 2));
    return std::string(imagePath);
}

std::optional<ServiceRecord> ReadServiceRecord(std::string_view name) {
    std::ifstream in(RecordPath(name));
    if (!in) return std::nullopt;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        // The split is at the first '=', so a value may hold more of them: "ImagePath=/a=b" gives
        // "/a=b". A repeated key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ServiceRecord record;
    // A key absent from the file yields an empty string here, which replaces the default the
    // struct was built with.
    record.Name = values["Name"];
    record.DisplayName = values["DisplayName"];
    record.ImagePath = values["ImagePath"];
    record.StartType = values["StartType"];
    record.ErrorControl = values["ErrorControl"];
    record.LocalService = values["LocalService"];
    record.ServiceParameters = values["ServiceParameters"];
    if (record.Name != name || record.ImagePath.empty()) return std::nullopt;
    return record;
}

int WriteServiceRecord(const ServiceRecord& record) {
    const std::string dir = ServiceDbDir();
    // An existing directory is fine. Only the last path component is created, so its parent must
    // already be there.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    const std::string text = "Name=" + record.Name + "\nDisplayName=" + record.DisplayName +
                             "\nImagePath=" + record.ImagePath + "\nStartType=" + record.StartType +
                             "\nErrorControl=" + record.ErrorControl + "\nLocalService=" + record.LocalService +
                             "\nServiceParameters=" + record.ServiceParameters + "\n";
    return ReplaceFileContent(RecordPath(record.Name).c_str(), text, 0644) == ReplaceResult::Ok ? 0 : -1;
}

int DeleteServiceRecord(std::string_view name) {
    // The record goes first: if that fails, the status file is left untouched. A missing status
    // file is no error.
    if (std::remove(RecordPath(name).c_str()) != 0 && errno != ENOENT) return -1;
    std::remove(StatusPath(name).c_str());
    return 0;
}

}  // namespace service
